// The built mivra against a hostile environment: a build service that
// stalls, drips or never ends its headers (the limits on a real
// connection), redirects through an older libcurl, Ctrl-C at every moment of
// a request, and running out of memory. Each ends in one error line (or the
// interruption status) with the user's files as they were.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/child_process.hpp"
#include "support/command_fixture.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A TCP socket listening on 127.0.0.1 at a free port, accepting nothing by
// itself: its descriptor and port. Throws when it cannot be made.
std::pair<int, int> ListenOnLoopback(int type_flags = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | type_flags, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return {fd, ntohs(address.sin_port)};
}

class HostileService : public CommandTest {
 protected:
  HostileService() : CommandTest(How::kBinary) {}
  // The short time limits of these runs.
  static Env Limits() {
    return {{"MIVRA_CONNECT_TIMEOUT", "1"},
            {"MIVRA_IDLE_TIMEOUT", "1"},
            {"MIVRA_REQUEST_TIMEOUT", "4"}};
  }
  Env Timeouts() const {
    Env env = RunEnv();
    for (const auto& [name, value] : Limits()) env[name] = value;
    return env;
  }
  RunResult Mivra(const std::vector<std::string>& args, const Env& extra = {}) {
    Env env = Limits();
    for (const auto& [name, value] : extra) env[name] = value;
    return CommandTest::Mivra(args, env);
  }
};

TEST_F(HostileService, StalledAndEndlessAnswersEndWithOneErrorLine) {
  const std::string url = Service().Endpoint() + "/v1/build/distros?platform=android";
  const std::vector<AnswerCase> cases = {
      {"accept and stall", RouteWith([](auto& r) { r.stall = sample_service::Stall::kAnswer; }),
       "Error: Get \"" + url +
           "\": transfer timed out: nothing received for 1 s (set MIVRA_IDLE_TIMEOUT to wait "
           "longer)\n"},
      {"stall after headers", RouteWith([](auto& r) { r.stall = sample_service::Stall::kBody; }),
       "Error: Get \"" + url +
           "\": transfer timed out: nothing received for 1 s (set MIVRA_IDLE_TIMEOUT to wait "
           "longer)\n"},
      {"an answer dripping in, 8 bytes a second", RouteWith([](auto& r) {
         r.generated =
             sample_service::GeneratedBody{R"({"distros":[)", "0,", 400, "0]}", true, 0.25};
       }),
       "Error: Get \"" + url +
           "\": request timed out: no whole answer within 4 s (set MIVRA_REQUEST_TIMEOUT to wait "
           "longer)\n"},
      {"a header line without end",
       RouteWith([](auto& r) { r.stall = sample_service::Stall::kEndlessHeaderLine; }),
       "Error: Get \"" + url + "\": the answer's headers are larger than 100 KiB\n"},
  };
  for (const auto& c : cases) {
    Service().Answer("/v1/build/distros?platform=android", c.route);
    const RunResult r = Mivra({"android", "list-distros"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A libcurl older than 7.85 (Debian 11 ships 7.74, Ubuntu 20.04 7.68) does
// not know the text form of the protocol limits: mivra takes the older
// bitmask form instead, and a redirect to another protocol is still refused
// without connecting. A libcurl that refuses that form too ends the run
// before anything is sent, naming the option and the version found.
TEST_F(HostileService, AnOlderLibcurlKeepsRedirectsToHttpAndHttps) {
#if defined(MIVRA_OLDER_LIBCURL_DIR)
  const auto [ftp, ftp_port] = ListenOnLoopback(SOCK_NONBLOCK);
  const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ftp_port) + "/x";
  const auto connected = [&] {
    const int peer = accept(ftp, nullptr, nullptr);
    if (peer >= 0) close(peer);
    return peer >= 0;
  };

  struct Case {
    std::string name;
    bool older;
    std::string refuses;  // MIVRA_TEST_CURL_REFUSES
    bool redirect;
    int status;
    std::string out_has;
    std::string err_starts;
  };
  // 181 is CURLOPT_PROTOCOLS (CURLOPTTYPE_LONG + 181).
  const std::vector<Case> cases = {
      {"older libcurl, plain request", true, "", false, 0, "alpha", ""},
      {"older libcurl, redirect to ftp", true, "", true, 1, "", "Error: Get \""},
      {"system libcurl, redirect to ftp", false, "", true, 1, "", "Error: Get \""},
      {"older libcurl without the bitmask form either", true, "181", false, 1, "",
       "Error: http: libcurl 7.74.0 refused the option CURLOPT_PROTOCOLS: "},
  };
  TestServer::Route moved;
  moved.status = 302;
  moved.headers["Location"] = ftp_url;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain request comes first, before the route redirects.
    if (c.redirect) Service().Server().SetRoute("/v1/build/distros?platform=android", moved);
    const size_t requests = Service().Requests().size();
    Env extra;
    if (c.older) extra["LD_LIBRARY_PATH"] = MIVRA_OLDER_LIBCURL_DIR;
    if (!c.refuses.empty()) extra["MIVRA_TEST_CURL_REFUSES"] = c.refuses;
    const RunResult r = Mivra({"android", "list-distros"}, extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(connected()) << "a connection reached the ftp listener";
    if (c.status == 0) {
      EXPECT_THAT(r.out, HasSubstr(c.out_has));
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.err_starts));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    if (c.redirect) {
      EXPECT_THAT(r.err, HasSubstr("\"ftp\""));
    } else {
      EXPECT_THAT(r.err, HasSubstr(" (mivra needs libcurl 7.61.0 or newer)\n"));
      EXPECT_EQ(Service().Requests().size(), requests);
    }
  }
  close(ftp);
#else
  GTEST_SKIP() << "this build links libcurl in (MIVRA_LINK_CURL)";
#endif
}

TEST_F(HostileService, CtrlCEndsTheRunAtEveryMomentOfARequest) {
  // A listener that never accepts holds the TLS handshake; a stalled route
  // holds the answer. Ctrl-C ends the run in both with the interruption
  // status; had it not, the run would end by a time limit, with status 1.
  const auto [silent, silent_port] = ListenOnLoopback();
  const std::string silent_endpoint = "https://127.0.0.1:" + std::to_string(silent_port);

  TestServer::Route stalled;
  stalled.stall = sample_service::Stall::kAnswer;
  Service().Server().SetRoute("/v1/build/distros?platform=android", stalled);

  for (const std::string& endpoint : {silent_endpoint, Service().Endpoint()}) {
    WriteFileOrDie(Path("home/.mivra/mivra.yaml"),
                   "default:\n  game-id: \"1001\"\n  build-key: " + Service().Game().build_key +
                       "\n  endpoint: " + endpoint + "\n");
    Env env = Timeouts();
    env["MIVRA_CONNECT_TIMEOUT"] = "20";
    env["MIVRA_IDLE_TIMEOUT"] = "20";
    // It prints the interruption itself: a process killed by the signal would not.
    Child mivra({.argv = {MivraBinary(), "android", "list-distros"}, .cwd = {}, .env = env});
    ASSERT_TRUE(mivra.started()) << mivra.Err();
    // Into the handshake, or into the wait for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    mivra.Signal(SIGINT);
    EXPECT_EQ(mivra.Wait(), 128 + SIGINT) << endpoint;
    EXPECT_EQ(mivra.Err(), "Error: interrupted\n") << endpoint;
  }
  close(silent);
}

TEST(OutOfMemory, EndsInOneErrorLineWithFilesUntouched) {
  if (!OnPath("bash")) GTEST_FAIL() << "bash is not installed (scripts/install-deps installs it)";
  const std::string dir = sample_service::MakeTempDir("mivra-oom-");
  // A profile file of a million small profiles: reading it takes far more
  // memory than the address-space limit below allows.
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "p" + std::to_string(i) + ": {}\n";
  WriteFileOrDie(dir + "/big.yaml", text);
  RunOptions options;
  options.cwd = dir;
  options.env = {{"HOME", dir}, {"MIVRA_CONFIG_FILE", dir + "/big.yaml"}};
  const RunResult r = RunCommand(
      {"bash", "-c", "ulimit -v 300000 && exec \"$0\" configure --game-id 1 --build-key k",
       MivraBinary()},
      options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Error: out of memory\n");
  EXPECT_EQ(ReadFileOrEmpty(dir + "/big.yaml"), text);
  EXPECT_FALSE(fs::exists(dir + "/.mivra"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mivra::test
