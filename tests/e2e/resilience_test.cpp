// The built mivra against a hostile environment: a build service that
// stalls, answers without end or nests its JSON absurdly deep, Ctrl-C at
// every moment of a request, credentials kept off the command line, and
// running out of memory. Each ends in one error line (or the interruption
// status) with the user's files as they were.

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

#include "support/build_service_fixture.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every entry below `root` with its kind, mode and content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto st = fs::symlink_status(e.path());
    tree[fs::relative(e.path(), root).string()] =
        std::to_string(static_cast<unsigned>(st.permissions())) +
        (fs::is_directory(st) ? " dir" : " " + ReadFileOrEmpty(e.path().string()));
  }
  return tree;
}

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

class HostileService : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveKeytool())
      GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
    service_.emplace(SampleGame());
    fs::create_directories(Path("home"));
    fs::create_directories(Path("data"));
    fs::create_directories(Path("work"));
    service_->WriteProfile(Path("home"));
  }

  std::map<std::string, std::optional<std::string>> Env() const {
    auto env = service_->Env(Path("home"));
    env["MIVRA_CONNECT_TIMEOUT"] = "1";
    env["MIVRA_IDLE_TIMEOUT"] = "1";
    env["MIVRA_REQUEST_TIMEOUT"] = "4";
    return env;
  }

  RunResult Mivra(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = Path("work");
    options.env = Env();
    return RunMivra(args, options);
  }

  std::optional<BuildService> service_;
};

TEST_F(HostileService, DeeplyNestedSigningKeyIsOneErrorBeforeAnythingIsRemoved) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const auto before = Tree(Path("data"));

  std::string nested;
  for (int i = 0; i < 60000; ++i) nested += "{\"k\":";
  nested += "{}" + std::string(60000, '}');
  service_->Fail("/v1/build/signing-key?platform=android", 200,
                 R"({"platform":"android","signing_key":)" + nested + "}");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"android", "init", "--data-dir", Path("data")},
        std::vector<std::string>{"android", "init", "--data-dir", Path("data"), "--distros",
                                 "alpha"}}) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: invalid JSON: values nested more than 512 levels deep\n");
    EXPECT_EQ(Tree(Path("data")), before);
  }
}

TEST_F(HostileService, StalledAndOversizedAnswersEndWithOneErrorLine) {
  const std::string url = service_->Endpoint() + "/v1/build/distros?platform=android";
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
      {"huge body, announced", route([](auto& r) {
         r.generated = sample_service::GeneratedBody{"", "x", 1LL << 30, "", true, 0};
       }),
       "Error: Get \"" + url + "\": the answer is larger than 64 MiB\n"},
      {"endless body", route([](auto& r) {
         r.generated = sample_service::GeneratedBody{R"({"distros":[)", "{},", -1, "", false, 0};
       }),
       "Error: Get \"" + url + "\": the answer is larger than 64 MiB\n"},
      {"an answer dripping in, 8 bytes a second", route([](auto& r) {
         r.generated =
             sample_service::GeneratedBody{R"({"distros":[)", "0,", 400, "0]}", true, 0.25};
       }),
       "Error: Get \"" + url +
           "\": request timed out: no whole answer within 4 s (set MIVRA_REQUEST_TIMEOUT to wait "
           "longer)\n"},
      {"a header line without end",
       route([](auto& r) { r.stall = sample_service::Stall::kEndlessHeaderLine; }),
       "Error: Get \"" + url + "\": the answer's headers are larger than 100 KiB\n"},
      {"500 whose texts hold terminal commands", route([](auto& r) {
         r.status = 500;
         r.body = R"({"error":"\u001b]0;X\u0007","message":"\u001b[2J\r\b\u009b1m"})";
       }),
       "Error: ErrorCode: \\x1b]0;X\\a, Message: \\x1b[2J\\r\\b\\u009b1m, TraceId: \n"},
      {"500 with a huge message", route([](auto& r) {
         r.status = 500;
         r.generated = sample_service::GeneratedBody{
             R"({"error":"e","message":")", "m", 8 << 20, R"("})", true, 0};
       }),
       "Error: ErrorCode: e, Message: " + std::string(1024, 'm') +
           " ... [cut: 8388608 bytes in all], TraceId: \n"},
  };
  for (const auto& c : cases) {
    service_->Server().SetRoute("/v1/build/distros?platform=android", c.route);
    const RunResult r = Mivra({"android", "list-distros"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // A nonsense limit is refused before any request.
  const size_t requests = service_->Requests().size();
  RunOptions options;
  options.cwd = Path("work");
  options.env = Env();
  options.env["MIVRA_CONNECT_TIMEOUT"] = "30s";
  const RunResult nonsense = RunMivra({"android", "list-distros"}, options);
  EXPECT_EQ(nonsense.status, 1);
  EXPECT_EQ(
      nonsense.err,
      "Error: invalid MIVRA_CONNECT_TIMEOUT \"30s\": expected whole seconds from 1 to 86400\n");
  EXPECT_EQ(service_->Requests().size(), requests);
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
    if (c.redirect) service_->Server().SetRoute("/v1/build/distros?platform=android", moved);
    const size_t requests = service_->Requests().size();
    RunOptions options;
    options.cwd = Path("work");
    options.env = Env();
    if (c.older) options.env["LD_LIBRARY_PATH"] = MIVRA_OLDER_LIBCURL_DIR;
    if (!c.refuses.empty()) options.env["MIVRA_TEST_CURL_REFUSES"] = c.refuses;
    const RunResult r = RunMivra({"android", "list-distros"}, options);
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
      EXPECT_EQ(service_->Requests().size(), requests);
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
  service_->Server().SetRoute("/v1/build/distros?platform=android", stalled);

  for (const std::string& endpoint : {silent_endpoint, service_->Endpoint()}) {
    WriteFileOrDie(Path("home/.mivra/mivra.yaml"),
                   "default:\n  game-id: \"1001\"\n  build-key: " + service_->Game().build_key +
                       "\n  endpoint: " + endpoint + "\n");
    auto env = Env();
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

TEST_F(HostileService, SetupOnBadInputLeavesTheProjectByteIdentical) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const std::string project = Path("work");
  fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/android-newer", project,
           fs::copy_options::recursive);
  // An NVS distro whose network security file is malformed: found only by
  // the step after the manifest's icon edit, the SDK files and the Gradle
  // edits, yet nothing of those is written.
  WriteFileOrDie(project + "/app/src/main/AndroidManifest.xml",
                 "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
                 "  <application android:networkSecurityConfig=\"@xml/net\"/>\n</manifest>\n");
  fs::create_directories(project + "/app/src/main/res/xml");
  WriteFileOrDie(project + "/app/src/main/res/xml/net.xml", "<network-security-config>\n");
  const auto before = Tree(project);

  // From the data directory, and from the service into a temporary one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"android", "setup", "--distro", "beta", "--data-dir",
                                 Path("data")},
        std::vector<std::string>{"android", "setup", "--distro", "beta"}}) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: read network security config "
                                  "app/src/main/res/xml/net.xml: XML syntax error"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("failed to configure Android NVS HTTP domain: "));
    // Only the project's lock file, kept for the next run like the profile
    // file's, is added.
    auto after = Tree(project);
    EXPECT_EQ(after.erase(".gradle/mivra.lock"), 1u);
    EXPECT_EQ(after.erase(".gradle"), 1u);
    EXPECT_EQ(after, before);
  }
}

TEST(OutOfMemory, EndsInOneErrorLineWithFilesUntouched) {
  if (!sample_service::OnPath("bash"))
    GTEST_FAIL() << "bash is not installed (scripts/install-deps installs it)";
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
