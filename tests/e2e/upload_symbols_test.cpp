// upload-symbols end to end: the built mivra downloads the real sentry-cli
// 2.31.2 from a local HTTPS file server and runs it against a local stand-in
// Sentry server.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/config/settings.hpp"
#include "core/sentry_cli/sentry_cli.hpp"
#include "core/version/version.hpp"
#include "support/child_process.hpp"
#include "support/sentry_support.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;

constexpr char kToken[] = "5e27a9c0d1b34f6e8a7c2d9b0e4f1a3c6d8b2e0f4a6c8e1d3b5f7a9c0e2d4f68";
constexpr char kFileName[] = "sentry-cli-Linux-x86_64";
constexpr char kRoute[] = "/2.31.2/sentry-cli-Linux-x86_64";

TestServer::Route Answer(int status, std::string body) {
  TestServer::Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

class UploadSymbolsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!core::config::settings::TestOverrides) {
      GTEST_SKIP() << "this build ignores MIVRA_TEST_* (configure with MIVRA_TEST_OVERRIDES=ON)";
    }
    fs::create_directories(Path("home"));
  }

  std::string StoredPath() const { return Path("home/.mivra/oss/sentry-cli/2.31.2/") + kFileName; }

  RunResult Upload(const std::string& download_base, const std::string& sentry_server,
                   const std::vector<std::string>& options, const std::string& group = "android",
                   const std::optional<std::string>& token_variable = std::nullopt) {
    RunOptions run;
    run.cwd = dir_;
    run.clean_env = true;  // no SENTRY_* or proxy settings of the machine
    run.env = {{"HOME", Path("home")},
               {"SSL_CERT_FILE", GetTestCA().ca_file},
               {"MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE", download_base},
               {"MIVRA_TEST_SENTRY_SERVER", sentry_server}};
    if (token_variable) run.env["SENTRY_AUTH_TOKEN"] = *token_variable;
    std::vector<std::string> args{group, "upload-symbols"};
    args.insert(args.end(), options.begin(), options.end());
    return RunMivra(args, run);
  }
};

// Needs the real sentry-cli from the npm test tools.
class RealSentryCliTest : public UploadSymbolsTest {
 protected:
  void SetUp() override {
    UploadSymbolsTest::SetUp();
    if (IsSkipped()) return;
    if (const std::string reason = RealSentryCliSkipReason(); !reason.empty()) {
      // The npm test tools hold the linux/amd64 executable only; where it
      // could run, its absence is a broken test setup.
      if (core::version::OS() != "linux" || core::version::Arch() != "amd64")
        GTEST_SKIP() << reason;
      GTEST_FAIL() << reason;
    }
    TestServer::Route binary;
    binary.body_file = RealSentryCliPath();
    files_.SetRoute(kRoute, binary);
    fs::create_directories(Path("debug symbols"));
    const std::string failure = CompileDebugELF(Path("debug symbols/game app"));
    if (!failure.empty()) GTEST_FAIL() << failure;
    elf_ = Read("debug symbols/game app");
  }

  std::vector<std::string> Options(const std::string& token = kToken) const {
    return {"--project", "game-android", "--auth-token", token, "--symbols", Path("debug symbols")};
  }
  std::string PrintedLine() const {
    return "[" + StoredPath() + " --url " + sentry_.BaseUrl() +
           " debug-files upload --org sentry --project game-android --auth-token ******** " +
           Path("debug symbols") + "]\n";
  }
  std::string DownloadLine() const {
    return "download sentry-cli from " + files_.BaseUrl() + kRoute + "\n";
  }

  TestServer files_;
  SentryStandIn sentry_{kToken};
  std::string elf_;
};

TEST_F(RealSentryCliTest, FirstRunDownloadsAndUploadsLaterRunsUseTheStoredFile) {
  const RunResult first = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << first.out;
  EXPECT_EQ(Sha256FileHex(StoredPath()), Sha256FileHex(RealSentryCliPath()));
  EXPECT_EQ(FileMode(StoredPath()), 0755);
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(fs::path(StoredPath()).parent_path())) {
    stored.push_back(e.path().filename().string());
  }
  std::sort(stored.begin(), stored.end());
  // No temporary file left; beside the tool, the owner-only note that it was checked.
  const std::string note = "." + std::string(kFileName) + ".verified";
  EXPECT_EQ(stored, (std::vector<std::string>{note, kFileName}));
  EXPECT_EQ(FileMode(Path("home/.mivra/oss/sentry-cli/2.31.2/" + note)), 0600);
  // The debug file reached the stand-in server through sentry-cli, with the token.
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  bool assembled = false;
  for (const auto& r : sentry_.Requests()) {
    EXPECT_TRUE(r["authorized"].get<bool>()) << r.dump();
    if (r.contains("assemble")) {
      assembled = r["assemble"].contains(Sha1Hex(elf_)) &&
                  r["assemble"][Sha1Hex(elf_)]["name"] == "game app";
    }
  }
  EXPECT_TRUE(assembled);

  const size_t downloads = files_.Requests().size();
  EXPECT_EQ(downloads, 1u);
  const RunResult second = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options(), "ios");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.rfind(PrintedLine(), 0), 0u) << second.out;
  EXPECT_EQ(second.out.find("download sentry-cli"), std::string::npos);
  EXPECT_EQ(files_.Requests().size(), downloads);

  for (const RunResult* r : {&first, &second}) {
    EXPECT_EQ(r->out.find(kToken), std::string::npos);
    EXPECT_EQ(r->err.find(kToken), std::string::npos);
  }
}

TEST_F(RealSentryCliTest, AlteredStoredFileIsRemovedNotRunAndDownloadedAgain) {
  fs::create_directories(fs::path(StoredPath()).parent_path());
  WriteFileOrDie(StoredPath(), ReadFileOrEmpty(RealSentryCliPath()) + "tampered");
  fs::permissions(StoredPath(), fs::perms(0755));
  const std::string altered = Sha256FileHex(StoredPath());

  const RunResult refused = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: the sentry-cli executable " + StoredPath() +
                             " does not match its expected SHA-256 digest: got " + altered +
                             ", want " + Sha256FileHex(RealSentryCliPath()) +
                             "; it was removed and the next run downloads it again\n");
  EXPECT_FALSE(fs::exists(StoredPath()));
  EXPECT_TRUE(sentry_.Requests().empty());  // nothing ran
  EXPECT_TRUE(files_.Requests().empty());

  const RunResult again = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << again.out;
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
}

TEST_F(RealSentryCliTest, TokenFromTheEnvironmentWhenTheOptionIsAbsent) {
  const std::vector<std::string> without_token = {"--project", "game-android", "--symbols",
                                                  Path("debug symbols")};
  const RunResult r =
      Upload(files_.BaseUrl(), sentry_.BaseUrl(), without_token, "android", std::string(kToken));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The printed command line is the same as with the option, token masked.
  EXPECT_NE(r.out.find(PrintedLine()), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  for (const auto& request : sentry_.Requests()) EXPECT_TRUE(request["authorized"].get<bool>());
}

TEST_F(RealSentryCliTest, TheOptionsTokenReachesSentryCliOverAnInheritedVariable) {
  // sentry-cli gets the token in its environment; the one given on mivra's
  // command line replaces a stale one that mivra inherited.
  const std::string stale = std::string(kToken).replace(0, 4, "0000");
  const RunResult r = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options(), "android", stale);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << r.out;
  EXPECT_EQ(sentry_.StoredFile(Sha1Hex(elf_)), elf_);
  ASSERT_FALSE(sentry_.Requests().empty());
  for (const auto& request : sentry_.Requests()) EXPECT_TRUE(request["authorized"].get<bool>());
}

TEST_F(RealSentryCliTest, FailingUploadEndsWithItsExitStatus) {
  // The stand-in server refuses this token, so sentry-cli fails.
  const std::string other = std::string(kToken).replace(0, 4, "0000");
  const RunResult r = Upload(files_.BaseUrl(), sentry_.BaseUrl(), Options(other));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(DownloadLine() + PrintedLine(), 0), 0u) << r.out;
  EXPECT_TRUE(r.err.ends_with("\nError: exit status 1\n")) << r.err;
  EXPECT_EQ(r.out.find(other), std::string::npos);
  EXPECT_EQ(r.err.find(other), std::string::npos);
  EXPECT_TRUE(fs::exists(StoredPath()));  // the tool itself was fine
}

TEST_F(UploadSymbolsTest, ErrorPageFailsTheDigestCheckAndIsNotKept) {
  TestServer files;
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>";
  files.SetRoute(kRoute, Answer(404, page));
  Write("page", page);
  const RunResult r = Upload(files.BaseUrl(), "https://127.0.0.1:1",
                             {"--project", "p", "--auth-token", kToken, "--symbols", "x"});
  const std::string url = files.BaseUrl() + kRoute;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "download sentry-cli from " + url + "\n");
  EXPECT_EQ(r.err, "Error: the sentry-cli executable downloaded from " + url +
                       " does not match its expected SHA-256 digest: got " +
                       Sha256FileHex(Path("page")) + ", want " +
                       std::string(core::sentry_cli::FindBinary("linux", "amd64")->sha256) +
                       " (the server answered 404 Not Found); it was removed and not run\n");
  EXPECT_TRUE(fs::is_empty(fs::path(StoredPath()).parent_path()));
}

TEST_F(UploadSymbolsTest, UnreachableDownloadBaseCreatesNothing) {
  const RunResult r = Upload("http://127.0.0.1:1/oss/sentry-cli", "https://127.0.0.1:1",
                             {"--project", "p", "--auth-token", kToken, "--symbols", "x"});
  const std::string url = std::string("http://127.0.0.1:1/oss/sentry-cli") + kRoute;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "download sentry-cli from " + url + "\n");
  EXPECT_EQ(r.err.rfind("Error: Get \"" + url + "\": ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(Path("home/.mivra")));
}

TEST_F(UploadSymbolsTest, EmptyProjectOrTokenStopsBeforeAnyDownload) {
  struct Case {
    std::string project, token, message;
  };
  const Case cases[] = {
      {"", kToken, "the project not be empty."},
      {"game", "", "the auth token not be empty."},
      {"", "", "the project not be empty."},
  };
  TestServer files;
  for (const auto& c : cases) {
    const RunResult r = Upload(files.BaseUrl(), "https://127.0.0.1:1",
                               {"--project", c.project, "--auth-token", c.token, "--symbols", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
  }
  EXPECT_TRUE(files.Requests().empty());
  EXPECT_FALSE(fs::exists(Path("home/.mivra")));
}

// A server that starts an answer and never finishes it, so a download stays
// in progress until the test interrupts it.
constexpr char kStallingServer[] = R"PY(
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
c, _ = s.accept()
c.recv(65536)
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + b"x" * 70000)
time.sleep(60)
)PY";

// Whether a download into `folder` has written part of its body: into a
// temporary file there, or into an unnamed one (O_TMPFILE on Linux), which is
// seen only among the downloading process's open files.
bool PartlyDownloaded(const fs::path& folder, int pid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.file_size(ec) > 0) return true;
  }
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind(folder.string() + "/", 0) == 0 && fs::file_size(fd.path(), ec) > 0)
      return true;
  }
  return false;
}

TEST_F(UploadSymbolsTest, NoTokenAnywhereIsTheRequiredFlagError) {
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const RunResult r = Upload("https://127.0.0.1:1", "https://127.0.0.1:1",
                               {"--project", "p", "--symbols", "x"}, "ios", variable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: required flag(s) \"auth-token\" not set\n", 0), 0u) << r.err;
  }
  // An explicitly empty option is the option's value, not a reason to look
  // at the environment.
  const RunResult empty = Upload("https://127.0.0.1:1", "https://127.0.0.1:1",
                                 {"--project", "p", "--auth-token", "", "--symbols", "x"},
                                 "android", std::string(kToken));
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: the auth token not be empty.\n");
  EXPECT_FALSE(fs::exists(StoredPath()));
}

TEST_F(UploadSymbolsTest, InterruptedDownloadLeavesNoPartialFile) {
  ChildOptions server_options;
  server_options.argv = {"python3", "-c", kStallingServer, Path("port")};
  server_options.discard_output = true;
  Child server(server_options);
  ASSERT_TRUE(server.started()) << server.Err();
  ASSERT_TRUE(WaitForFile(Path("port"), "", std::chrono::seconds(10)))
      << "the stalling server did not start";
  const std::string port = ReadFileOrEmpty(Path("port"));

  const char* path_env = std::getenv("PATH");
  ChildOptions options;
  options.argv = {MivraBinary(),  "android", "upload-symbols", "--project", "p",
                  "--auth-token", kToken,    "--symbols",      "x"};
  options.env = {{"PATH", std::string(path_env ? path_env : "/usr/bin:/bin")},
                 {"HOME", Path("home")},
                 {"MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE", "http://127.0.0.1:" + port},
                 {"MIVRA_TEST_SENTRY_SERVER", "https://127.0.0.1:1"}};
  options.clean_env = true;
  options.discard_output = true;
  Child mivra(options);
  ASSERT_TRUE(mivra.started()) << mivra.Err();
  // Wait until part of the body has been written to the temporary file.
  const fs::path folder = fs::path(StoredPath()).parent_path();
  const bool partial =
      WaitUntil([&] { return PartlyDownloaded(folder, mivra.pid()); }, std::chrono::seconds(20));
  mivra.Signal(SIGINT);
  const std::optional<int> status = mivra.Wait();
  server.Signal(SIGTERM);

  ASSERT_TRUE(partial) << "the download never started";
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace mivra::test
