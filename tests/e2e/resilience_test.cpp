// The built mivra against a hostile environment: a build service that
// stalls (the time limits on a real connection), Ctrl-C at every moment of a
// request, and running out of memory. Each ends in one error line (or the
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
#include <thread>

#include "support/child_process.hpp"
#include "support/command_fixture.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class HostileService : public CommandTest {
 protected:
  HostileService() : CommandTest(How::kBinary) {}
  Env Timeouts() const {
    Env env = RunEnv();
    env["MIVRA_CONNECT_TIMEOUT"] = "1";
    env["MIVRA_IDLE_TIMEOUT"] = "1";
    return env;
  }
  RunResult Mivra(const std::vector<std::string>& args) {
    return CommandTest::Mivra(args, {{"MIVRA_CONNECT_TIMEOUT", "1"}, {"MIVRA_IDLE_TIMEOUT", "1"}});
  }
};

TEST_F(HostileService, StalledAnswersEndWithOneErrorLine) {
  const std::string url = Service().Endpoint() + "/v1/build/distros?platform=android";
  const auto route = [](auto change) {
    TestServer::Route r;
    change(r);
    return r;
  };
  struct Case {
    std::string name;
    TestServer::Route route;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"accept and stall", route([](auto& r) { r.stall = sample_service::Stall::kAnswer; }),
       "Error: Get \"" + url +
           "\": transfer timed out: nothing received for 1 s (set MIVRA_IDLE_TIMEOUT to wait "
           "longer)\n"},
      {"stall after headers", route([](auto& r) { r.stall = sample_service::Stall::kBody; }),
       "Error: Get \"" + url +
           "\": transfer timed out: nothing received for 1 s (set MIVRA_IDLE_TIMEOUT to wait "
           "longer)\n"},
  };
  for (const auto& c : cases) {
    Service().Answer("/v1/build/distros?platform=android", c.route);
    const RunResult r = Mivra({"android", "list-distros"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(HostileService, CtrlCEndsTheRunAtEveryMomentOfARequest) {
  // A listener that never accepts holds the TLS handshake; a stalled route
  // holds the answer. Ctrl-C ends the run in both with the interruption
  // status; had it not, the run would end by a time limit, with status 1.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string silent_endpoint =
      "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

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
