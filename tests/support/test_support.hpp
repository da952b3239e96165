#pragma once
// Shared test helpers: a temporary folder per test, running the built mivra
// as a process, and a local HTTP(S) server with a test CA.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mivra::test {

// Gives each test its own temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string dir_;
};

// A TempDirTest whose folder is the working directory while the test runs.
class WorkingDirTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::string old_cwd_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                                      // empty: current
  std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
  bool clean_env = false;  // start from PATH and TMPDIR only
};

// Runs a program and collects its exit status and both output streams.
RunResult RunCommand(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs the built mivra binary.
RunResult RunMivra(const std::vector<std::string>& args, const RunOptions& options = {});
std::string MivraBinary();

// Reads a whole file ("" when missing).
std::string ReadFileOrEmpty(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& content);
// Octal permission bits of a path, or -1.
int FileMode(const std::string& path);

// A certificate authority and a server certificate for 127.0.0.1/localhost,
// made once per test process with the openssl command.
struct TestCA {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
const TestCA& GetTestCA();

// A local HTTP(S) server answering from a route table (see https_server.py).
class TestServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string reason;     // reason phrase; default for the status when empty
    std::string body_file;  // serve this file's bytes instead of body
    bool is_public = false;  // answered even without the required Authorization
  };
  explicit TestServer(bool tls = true);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Sets the answer for a raw path with query ("/v1/build/distros?platform=android").
  // "*" answers every path without a route of its own.
  void SetRoute(const std::string& path, const Route& route);
  // Sets many routes at once (one rewrite of the route table).
  void SetRoutes(const std::vector<std::pair<std::string, Route>>& routes);
  // From now on, a request to a non-public route without exactly this
  // Authorization header gets `refusal` instead.
  void RequireAuthorization(const std::string& authorization, const Route& refusal);
  std::string BaseUrl() const;  // https://127.0.0.1:PORT
  // Requests received so far, as logged by the server.
  std::vector<nlohmann::json> Requests() const;

 private:
  void SaveRoutes() const;
  bool tls_;
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace mivra::test
