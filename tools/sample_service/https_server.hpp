#pragma once
// A local HTTP(S) server answering from a route table: https_server.py run
// as a child process. The table lives in a JSON file that the script reads
// again whenever it has been replaced, so answers can change while the server
// runs; every request is logged as one JSON line.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mivra::sample_service {

// A body made on the fly: prefix, `count` copies of `fill` (endless when
// negative) and suffix, its length announced unless `announce_length` is off.
// With `every_seconds`, one copy goes out per interval (a slow, live link).
struct GeneratedBody {
  std::string prefix;
  std::string fill = "x";
  long long count = 0;
  std::string suffix;
  bool announce_length = true;
  double every_seconds = 0;
};

// How a route misbehaves on purpose.
enum class Stall {
  kNone,
  kAnswer,             // the request is read and never answered
  kBody,               // status line and headers go out, then nothing
  kEndlessHeaderLine,  // the status line, then one header line that never ends
  kEndlessHeaders,     // the status line, then short header lines without end
};

// The answer for one raw path with query.
struct Route {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  std::string reason;      // reason phrase; default for the status when empty
  std::string body_file;   // serve this file's bytes instead of body
  bool is_public = false;  // answered even without the required Authorization
  Stall stall = Stall::kNone;
  long long stalled_length = -1;           // kBody: the Content-Length announced (-1: none)
  std::optional<GeneratedBody> generated;  // replaces body and body_file
};

struct ServerOptions {
  std::string cert_file;  // empty: plain HTTP
  std::string key_file;
  std::string host = "127.0.0.1";
  int port = 0;       // 0: a free port
  bool echo = false;  // the script prints "GET <path> <status>" per request
};

// The path of https_server.py: beside an installed program, else the source tree.
std::string ServerScript();

class HttpsServer {
 public:
  // Starts the server and waits until it listens; throws std::runtime_error
  // when it cannot (python3 missing, the port taken).
  explicit HttpsServer(const ServerOptions& options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Sets the answer for a raw path with query ("/v1/build/distros?platform=android").
  // "*" answers every path without a route of its own.
  void SetRoute(const std::string& path, const Route& route);
  // Sets many routes at once (one rewrite of the route table).
  void SetRoutes(const std::vector<std::pair<std::string, Route>>& routes);
  // From now on, a request to a non-public route without exactly this
  // Authorization header gets `refusal` instead.
  void RequireAuthorization(const std::string& authorization, const Route& refusal);

  std::string BaseUrl() const;  // https://127.0.0.1:PORT
  int Port() const { return port_; }
  // Requests received so far, as logged by the server.
  std::vector<nlohmann::json> Requests() const;
  // Whether the server process is still running.
  bool Running();

 private:
  void SaveRoutes() const;
  bool tls_;
  std::string host_;
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace mivra::sample_service
