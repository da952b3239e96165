#pragma once
// The program's HTTP(S) transport on libcurl. One Session holds one easy
// handle, so the requests of one Session share a kept-alive connection.
// Server certificates are always verified; SSL_CERT_FILE and SSL_CERT_DIR
// name the trusted CAs as they do for openssl and curl; proxies come from the
// usual environment variables; redirects are followed (at most 10).
// Every transfer runs under the time limits of limits.hpp: a connection
// attempt that takes too long, or a transfer that receives nothing for too
// long, ends with an error naming the URL and what timed out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/errors.hpp"

namespace mivra::core::http {

struct Response {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::map<std::string, std::string> headers;  // lower-case names, first value
  std::string body;  // empty when the body went to a sink
};

// Receives the body as it arrives; an error stops the transfer with that error.
using BodySink = std::function<Status(std::string_view chunk)>;

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string basic_user;            // basic authentication when not empty
  std::string basic_password;
  BodySink sink;  // when set, the body is streamed to it instead of kept
  // The largest body accepted (0: no limit). A larger announced length or
  // more bytes received end the transfer with an error, before the body is
  // kept or passed on beyond the limit.
  uint64_t max_body_bytes = 0;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A GET request. Transport failures (no connection, name resolution, TLS,
  // too many redirects, a malformed URL) are errors; any HTTP status is a
  // response.
  Result<Response> Get(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view ReasonPhrase(long status);

}  // namespace mivra::core::http
