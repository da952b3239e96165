/*
 * Prepares a home folder and a file server, then runs the upload command against them, inside the
 * test process or as the built binary. SetUp fills one of web_ and server_ according to how_, and
 * the address, route and request-count helpers use whichever exists, so they need a SetUp that did
 * not skip. The fixture for the real tool adds a served executable and a compiled debug file.
 */
#include "support/upload_fixture.hpp"

#include <filesystem>

#include "core/config/settings.hpp"
#include "core/version/version.hpp"
#include "support/in_process.hpp"

namespace mivra::test {
namespace fs = std::filesystem;

void UploadSymbolsTest::SetUp() {
  TempDirTest::SetUp();
  if (!core::config::settings::TestOverrides) {
    GTEST_SKIP() << "this build ignores MIVRA_TEST_* (configure with MIVRA_TEST_OVERRIDES=ON)";
  }
  fs::create_directories(Path("home"));
  if (how_ == How::kInProcess) {
    web_.emplace("https://files.test");
  } else {
    server_.emplace();
  }
}

std::string UploadSymbolsTest::StoredPath() const {
  // Lies under the folder Upload passes as HOME; the version here has to agree with the one in
  // kSentryCliRoute.
  return Path("home/.mivra/oss/sentry-cli/2.31.2/") + kSentryCliFileName;
}

std::string UploadSymbolsTest::FilesUrl() const {
  return web_ ? web_->BaseUrl() : server_->BaseUrl();
}

void UploadSymbolsTest::ServeFile(const std::string& path, const TestServer::Route& route) {
  if (web_) {
    web_->SetRoute(path, route);
  } else {
    server_->SetRoute(path, route);
  }
}

size_t UploadSymbolsTest::FileRequests() const {
  return web_ ? web_->Requests().size() : server_->Requests().size();
}

RunResult UploadSymbolsTest::Upload(const std::string& download_base,
                                    const std::string& sentry_server,
                                    const std::vector<std::string>& options,
                                    const std::string& group,
                                    const std::optional<std::string>& token_variable) {
  std::vector<std::string> args{group, "upload-symbols"};
  args.insert(args.end(), options.begin(), options.end());
  // A nullopt value stands for an absent variable: the binary run leaves it out of its clean
  // environment, while the in-process run receives it as an entry to unset.
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", Path("home")},
      {"SSL_CERT_FILE", GetTestCA().ca_file},
      {"MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE", download_base},
      {"MIVRA_TEST_SENTRY_SERVER", sentry_server},
      {"SENTRY_AUTH_TOKEN", token_variable}};
  if (how_ == How::kBinary) {
    RunOptions run;
    run.cwd = dir_;
    run.clean_env = true;  // no SENTRY_* or proxy settings of the machine
    for (auto& [name, value] : env) {
      if (value) run.env[name] = *value;
    }
    return RunMivra(args, run);
  }
  // In this process: the machine's settings are unset for the run instead.
  for (const char* name : {"SSL_CERT_DIR", "SENTRY_URL", "SENTRY_ORG", "SENTRY_PROJECT",
                           "SENTRY_PROPERTIES", "SENTRY_DSN", "https_proxy", "HTTPS_PROXY",
                           "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[name] = std::nullopt;
  }
  InProcessOptions run;
  // The binary mode has returned above, so web_ holds a value here.
  run.connect = web_->Connector();
  run.home = Path("home");
  run.project_root = dir_;
  run.env = std::move(env);
  return RunInProcess(args, run);
}

void RealSentryCliTest::SetUp() {
  UploadSymbolsTest::SetUp();
  // A skip in the base SetUp returns from that function alone. Without this check the code below
  // would go on, and ServeFile would dereference an empty server_.
  if (IsSkipped()) return;
  if (const std::string reason = RealSentryCliSkipReason(); !reason.empty()) {
    // The npm test tools hold the linux/amd64 executable only; where it
    // could run, its absence is a broken test setup.
    if (core::version::OS() != "linux" || core::version::Arch() != "amd64") GTEST_SKIP() << reason;
    GTEST_FAIL() << reason;
  }
  TestServer::Route binary;
  binary.body_file = RealSentryCliPath();
  ServeFile(kSentryCliRoute, binary);
  fs::create_directories(Path("debug symbols"));
  const std::string failure = CompileDebugELF(Path("debug symbols/game app"));
  // GTEST_FAIL returns from SetUp, so elf_ is filled only after a successful compile.
  if (!failure.empty()) GTEST_FAIL() << failure;
  elf_ = Read("debug symbols/game app");
}

std::vector<std::string> RealSentryCliTest::Options(const std::string& token) const {
  return {"--project", "game-android", "--auth-token", token, "--symbols", Path("debug symbols")};
}

std::string RealSentryCliTest::PrintedLine() const {
  // The token is expected as eight asterisks whatever its length, and the folder name with its
  // space stands unquoted.
  return "[" + StoredPath() + " --url " + sentry_.BaseUrl() +
         " debug-files upload --org sentry --project game-android --auth-token ******** " +
         Path("debug symbols") + "]\n";
}

std::string RealSentryCliTest::DownloadLine() const {
  return "download sentry-cli from " + FilesUrl() + kSentryCliRoute + "\n";
}

}  // namespace mivra::test
