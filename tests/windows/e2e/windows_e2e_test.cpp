// mivra.exe end to end under Wine, driven from Linux: the local HTTPS build
// service and the other test services are Linux programs, so this test
// program runs natively and starts `wine64 mivra.exe` against them, with the
// test CA passed as SSL_CERT_FILE=Z:\... (Wine's drive for the Linux root).
// The Windows programs come from the Windows test build
// (MIVRA_WINDOWS_TEST_BUILD_DIR): mivra.exe, a launcher that gives it the
// test's own user-profile folder, a recorder standing in for java.exe and
// for what gradlew.bat runs, and a stand-in sentry-cli whose digest that
// build expects.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/version/version.hpp"
#include "support/build_service_fixture.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

constexpr char kWine64[] = "/usr/lib/wine/wine64";
const std::string kWindowsBuild = MIVRA_WINDOWS_TEST_BUILD_DIR;

// A Linux path as Windows programs under Wine name it.
std::string WinPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string Recorder() { return kWindowsBuild + "/tests/mivra-standin-recorder.exe"; }

class WindowsMivra : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* dir : {"home", "tmp", "data"}) fs::create_directories(Path(dir));
  }

  // Runs mivra.exe with `args` in `cwd` (the test folder when empty).
  RunResult Mivra(const std::vector<std::string>& args, const std::string& cwd = "",
                  std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv{kWine64, kWindowsBuild + "/tests/mivra-test-launcher.exe",
                                  WinPath(kWindowsBuild + "/mivra.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd.empty() ? dir_ : cwd;
    options.clean_env = true;
    options.env = {{"WINEPREFIX", kWindowsBuild + "/wineprefix"},
                   {"WINEDEBUG", "-all"},
                   {"HOME", std::getenv("HOME")},
                   {"MIVRA_TEST_USERPROFILE", WinPath(Path("home"))},
                   {"MIVRA_TEST_TEMP", WinPath(Path("tmp"))},
                   {"SSL_CERT_FILE", WinPath(GetTestCA().ca_file)}};
    for (auto& [k, v] : env) options.env[k] = v;
    return RunCommand(argv, options);
  }

  // A copy of a sample project at `relative`, and the build service's profile.
  void CopyProject(const std::string& sample, const std::string& relative) {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/" + sample, Path(relative),
             fs::copy_options::recursive);
  }
  void Configure() {
    const RunResult r = Mivra({"configure", "--game-id", service_.Game().game_id, "--build-key",
                               service_.Game().build_key, "--endpoint", service_.Endpoint()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Argument lists the recorder logged in `log`.
  std::vector<std::vector<std::string>> Runs(const std::string& log) const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(Read(log));
    for (std::string line; std::getline(in, line);) {
      if (line == "--- run") {
        runs.emplace_back();
      } else if (!runs.empty()) {
        runs.back().push_back(line);
      }
    }
    return runs;
  }

  BuildService service_{SampleGame()};
};

TEST_F(WindowsMivra, ConfigureWritesTheProfileUnderTheUserProfileFolder) {
  const RunResult r = Mivra({"configure", "--game-id", "1001", "--build-key", "s3cr3t-key",
                             "--endpoint", service_.Endpoint()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Finished to create config file, profile=1001, location=" +
                       WinPath(Path("home")) + "/.mivra/mivra.yaml\n");
  const std::string profile = Read("home/.mivra/mivra.yaml");
  EXPECT_NE(profile.find("build-key: s3cr3t-key"), std::string::npos) << profile;
  // No temporary file is left beside it: only the file and its lock file.
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(Path("home/.mivra"))) {
    entries.insert(e.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"mivra.yaml", "mivra.yaml.lock"}));
}

TEST_F(WindowsMivra, ListsDistrosAndSaysWindowsAmd64) {
  Configure();
  const RunResult r = Mivra({"android", "list-distros"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* distro : {"alpha", "beta", "gamma"}) {
    EXPECT_NE(r.out.find(distro), std::string::npos) << r.out;
  }
  const std::string escaped_version =
      std::regex_replace(std::string(core::version::Version), std::regex(R"([.+])"), R"(\$&)");
  const std::regex agent("mivra/" + escaped_version +
                         " game/1001 gcc/[0-9.]+ os/windows arch/amd64");
  const auto requests = service_.Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_TRUE(std::regex_match(request["headers"]["user-agent"].get<std::string>(), agent))
        << request["headers"]["user-agent"];
  }
  const RunResult version = Mivra({"version"});
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("\n  OS/Arch:     windows/amd64\n"), std::string::npos) << version.out;
}

// Company CAs live in the Windows certificate store: mivra.exe trusts it
// when SSL_CERT_FILE is not set. The test CA is added to the store of the
// shared Wine prefix for this test only.
TEST_F(WindowsMivra, TrustsTheWindowsCertificateStore) {
  Configure();
  const auto trust = [&](const std::string& action) {
    RunOptions options;
    options.env = {{"WINEPREFIX", kWindowsBuild + "/wineprefix"}, {"WINEDEBUG", "-all"}};
    return RunCommand({kWine64, kWindowsBuild + "/tests/mivra-test-trust-ca.exe", action,
                       WinPath(GetTestCA().ca_file)},
                      options)
        .status;
  };
  const std::map<std::string, std::optional<std::string>> no_file = {
      {"SSL_CERT_FILE", std::nullopt}};
  RunResult r = Mivra({"android", "list-distros"}, "", no_file);
  ASSERT_EQ(r.status, 1) << "the test CA is already trusted: " << r.out;
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;

  ASSERT_EQ(trust("add"), 0);
  r = Mivra({"android", "list-distros"}, "", no_file);
  EXPECT_EQ(trust("remove"), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("alpha"), std::string::npos) << r.out;
}

struct Layout {
  std::string project;
  std::vector<std::string> files;
};
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.project; }

class WindowsSetupFiles : public WindowsMivra, public ::testing::WithParamInterface<Layout> {};

// The same expected files as the Linux build's: mivra writes the same bytes
// ("\n" line ends, "/" in the paths it writes) on every system.
TEST_P(WindowsSetupFiles, InitThenSetupWritesTheSameFilesAsOnLinux) {
  if (!HaveKeytool()) GTEST_SKIP() << "keytool is not installed";
  const Layout& layout = GetParam();
  Configure();
  CopyProject(layout.project, "project");
  RunResult r = Mivra({"android", "init", "--data-dir", WinPath(Path("data"))}, Path("project"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = Mivra({"android", "setup", "--distro", "alpha", "--data-dir", WinPath(Path("data"))},
            Path("project"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string password = service_.Game().keystore_password;
  const std::string expected_dir =
      std::string(MIVRA_SOURCE_DIR) + "/tests/e2e/expected/setup-" + layout.project;
  for (const auto& file : layout.files) {
    std::string actual = Read("project/" + file);
    for (size_t at; (at = actual.find(password)) != std::string::npos;) {
      actual.replace(at, password.size(), "<keystore password>");
    }
    EXPECT_EQ(actual, ReadFileOrEmpty(expected_dir + "/" + file)) << file;
  }
  EXPECT_EQ(Read("project/MivraSDK/1001.jks"), service_.KeystoreFile().bytes);
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    SampleProjects, WindowsSetupFiles,
    ::testing::Values(
        Layout{"android-newer",
               {"build.gradle", "settings.gradle", "app/build.gradle",
                "app/src/main/AndroidManifest.xml", "MivraSDK.gradle", "MivraSDKDeps.gradle",
                "MivraSDKSigning.gradle", "MivraSDK/assets/MivraSDK.json",
                "MivraSDK/res/values/mivra_custom_values.xml"}},
        Layout{"android-older",
               {"build.gradle", "settings.gradle", "app/build.gradle",
                "app/src/main/AndroidManifest.xml", "MivraSDK.gradle", "MivraSDKDeps.gradle",
                "MivraSDKRepo.gradle", "MivraSDKSigning.gradle", "MivraSDK/assets/MivraSDK.json",
                "MivraSDK/res/values/mivra_custom_values.xml"}}));

class WindowsBuild : public WindowsMivra {
 protected:
  void SetUp() override {
    WindowsMivra::SetUp();
    if (!HaveKeytool()) GTEST_SKIP() << "keytool is not installed";
    Configure();
    CopyProject("android-newer", "project");
    fs::copy_file(std::string(MIVRA_TEST_SUPPORT_DIR) + "/windows/standin-gradlew.bat",
                  Path("project/gradlew.bat"));
    ASSERT_EQ(Mivra({"android", "init", "--data-dir", WinPath(Path("data"))}).status, 0);
  }
  RunResult Build(const std::vector<std::string>& options) {
    std::vector<std::string> args{"android", "build",      "--distros",
                                  "alpha",   "--data-dir", WinPath(Path("data"))};
    args.insert(args.end(), options.begin(), options.end());
    return Mivra(args, Path("project"),
                 {{"MIVRA_STANDIN_RECORDER", WinPath(Recorder())},
                  {"RECORD_ARGS_LOG", WinPath(Path("gradle.log"))},
                  {"RECORD_ARGS_ASSEMBLE", "1"}});
  }
};

TEST_F(WindowsBuild, RunsTheWrapperBatchFileWithOptionsAsText) {
  // CSV: a field with a space, and one with double quotes (written doubled).
  const RunResult r =
      Build({"--gradle-options", "-Pgreeting=hello world,\"-Dq=\"\"v\"\"\",-Ppath=C:\\游戏\\项目"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[.\\gradlew.bat assembleRelease --stacktrace -Pgreeting=hello world "
                       "-Dq=\"v\" -Ppath=C:\\游戏\\项目]\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Runs("gradle.log"), (std::vector<std::vector<std::string>>{
                                    {"clean", "--quiet"},
                                    {"assembleRelease", "--stacktrace", "-Pgreeting=hello world",
                                     "-Dq=\"v\"", "-Ppath=C:\\游戏\\项目"}}));
  size_t apks = 0;
  for (const auto& e : fs::directory_iterator(Path("project/APKs"))) {
    EXPECT_NE(ReadFileOrEmpty(e.path().string()).find("com.mivra.demo.alpha"), std::string::npos);
    ++apks;
  }
  EXPECT_EQ(apks, 1u);
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

TEST_F(WindowsBuild, RefusesAnOptionCmdCouldRunAndRunsNothing) {
  const std::string canary = WinPath(Path("canary.txt"));
  struct Case {
    std::string csv;     // the --gradle-options value
    std::string option;  // the option it holds
  };
  const std::vector<Case> cases = {
      {"\"\"\"&echo pwned>" + canary + "&rem %PATH%\"", "\"&echo pwned>" + canary + "&rem %PATH%"},
      {"%COMSPEC% /c echo pwned>" + canary, "%COMSPEC% /c echo pwned>" + canary},
      {"\"x\"\" & echo pwned>" + canary + " & \"\"\"", "x\" & echo pwned>" + canary + " & \""},
  };
  for (const auto& c : cases) {
    const RunResult r = Build({"--gradle-options", c.csv});
    EXPECT_EQ(r.status, 1) << c.option;
    EXPECT_NE(r.err.find("cannot pass the argument"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("canary.txt"))) << c.option;
    EXPECT_FALSE(fs::exists(Path("gradle.log"))) << c.option;  // the wrapper never ran
    EXPECT_FALSE(fs::exists(Path("project/APKs"))) << c.option;
    EXPECT_FALSE(fs::exists(Path("project/MivraSDK.gradle"))) << c.option;  // not set up either
  }
}

// The Linux process that runs the Windows program whose environment holds
// `marker` (0 when there is none).
int WineProcessWith(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    if (command.find("mivra.exe") == std::string::npos ||
        command.find("launcher") != std::string::npos) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ");
    const std::string env((std::istreambuf_iterator<char>(environ)), {});
    if (env.find(marker) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// Wine turns SIGINT into the console's Ctrl-C event for the process. Gradle
// would get the same Ctrl-C from the console and stop; the stand-in stops
// when the test lets it.
TEST_F(WindowsBuild, CtrlCWhileGradleRunsRemovesTheBuildDataAndReportsInterrupted) {
  ChildOptions options;
  options.argv = {kWine64,
                  kWindowsBuild + "/tests/mivra-test-launcher.exe",
                  WinPath(kWindowsBuild + "/mivra.exe"),
                  "android",
                  "build",
                  "--distros",
                  "alpha"};
  options.cwd = Path("project");
  options.clean_env = true;
  options.env = {{"WINEPREFIX", kWindowsBuild + "/wineprefix"},
                 {"WINEDEBUG", "-all"},
                 {"HOME", std::getenv("HOME")},
                 {"MIVRA_TEST_USERPROFILE", WinPath(Path("home"))},
                 {"MIVRA_TEST_TEMP", WinPath(Path("tmp"))},
                 {"SSL_CERT_FILE", WinPath(GetTestCA().ca_file)},
                 {"MIVRA_STANDIN_RECORDER", WinPath(Recorder())},
                 {"RECORD_ARGS_LOG", WinPath(Path("gradle.log"))},
                 {"RECORD_ARGS_ASSEMBLE", "1"},
                 {"RECORD_ARGS_WAIT_FOR", WinPath(Path("go"))}};
  Child mivra(options);
  ASSERT_TRUE(mivra.started()) << mivra.Err();
  ASSERT_TRUE(WaitUntil([&] {
    return Read("gradle.log").find("assembleRelease") != std::string::npos;
  })) << mivra.Err();
  // Without --data-dir the build data, keystore included, sits in a
  // temporary folder while Gradle runs.
  EXPECT_FALSE(fs::is_empty(Path("tmp")));
  const int pid = WineProcessWith(WinPath(Path("gradle.log")));
  ASSERT_NE(pid, 0);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Write("go", "");
  const auto status = mivra.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130);
  EXPECT_EQ(mivra.Err().substr(mivra.Err().rfind("Error: ")), "Error: interrupted\n")
      << mivra.Err();
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
  EXPECT_FALSE(fs::exists(Path("project/APKs")));
}

TEST_F(WindowsMivra, NonAsciiProjectFolderAndDistroName) {
  if (!HaveKeytool()) GTEST_SKIP() << "keytool is not installed";
  FixtureDistro distro = service_.Game().distros.front();
  distro.name = "été";
  distro.icon = false;
  service_.MutableGame().distros.push_back(distro);
  service_.Serve();
  // mivra sends the name's UTF-8 bytes as they are; the test service reads
  // a request target as Latin-1 text, so it names those bytes one by one.
  std::string latin1_view;
  for (const unsigned char c : std::string("été")) {
    if (c < 0x80) {
      latin1_view.push_back(static_cast<char>(c));
    } else {
      latin1_view.push_back(static_cast<char>(0xC0 | (c >> 6)));
      latin1_view.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  for (const auto& [target, route] : sample_service::GameRoutes(
           service_.Game(), service_.Endpoint(), &service_.KeystoreFile(), {})) {
    const size_t at = target.find("=été");
    if (at != std::string::npos) {
      service_.Server().SetRoute(target.substr(0, at + 1) + latin1_view, route);
    }
  }
  Configure();
  CopyProject("android-newer", "游戏/项目");
  const std::string project = Path("游戏/项目");
  RunResult r = Mivra({"android", "init", "--data-dir", WinPath(Path("data"))}, project);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Mivra({"android", "setup", "--distro", "été", "--data-dir", WinPath(Path("data"))}, project);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("été"), std::string::npos) << r.out;
  EXPECT_NE(Read("游戏/项目/MivraSDK/assets/MivraSDK.json").find("\"distro\": \"été\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(Path("data/android/été/distro.json")));
}

TEST_F(WindowsMivra, IosSetupWritesTheSdkFiles) {
  Configure();
  fs::create_directories(Path("ios"));
  RunResult r = Mivra({"ios", "init", "--data-dir", WinPath(Path("data"))});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Mivra({"ios", "setup", "--data-dir", WinPath(Path("data"))}, Path("ios"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "start setup app_store\n"
            "Mivra CLI is using the following directory for data: " +
                WinPath(Path("data")) + "\nfinished setup for app_store, filepath=" +
                WinPath(Path("ios")) + "\\MivraSDK.json\n");
  EXPECT_NE(Read("ios/MivraSDK.json").find("\"distro\": \"app_store\""), std::string::npos);
}

// The channel tool runs in java; here a stand-in java.exe on %PATH% records
// how mivra.exe calls it (the tool itself is tested with real APKs on Linux).
TEST_F(WindowsMivra, GenAndGetVariantRunJavaWithTheChannelText) {
  fs::create_directories(Path("java/bin"));
  fs::copy_file(Recorder(), Path("java/bin/java.exe"));
  fs::create_directories(Path("apks/out"));
  Write("apks/app-release.apk", "an apk");
  const std::map<std::string, std::optional<std::string>> env = {
      {"WINEPATH", WinPath(Path("java/bin"))},
      {"RECORD_ARGS_LOG", WinPath(Path("java.log"))},
      {"RECORD_ARGS_STDOUT", "Channel: variant=alpha&subvariant=été,len=29\n"}};
  RunResult r =
      Mivra({"android", "gen-variant", "--variant", "alpha", "--subvariant", "été", "--apk",
             WinPath(Path("apks/app-release.apk")), "--output", WinPath(Path("apks/out"))},
            "", env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string stamped = WinPath(Path("apks/out")) + "/alpha-été_app-release.apk";
  EXPECT_EQ(r.out, "finished to gen new apk, filepath=" + stamped + "\n");
  EXPECT_EQ(Read("apks/out/alpha-été_app-release.apk"), "an apk");
  r = Mivra({"android", "get-variant", "--apk", stamped}, "", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "variant=alpha\nsubvariant=été\n");

  const auto runs = Runs("java.log");
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), 7u);
  EXPECT_EQ(runs[0][0], "-jar");
  EXPECT_TRUE(runs[0][1].starts_with(WinPath(Path("tmp")) + "/VasDolly.")) << runs[0][1];
  // The tool stamps a copy beside the output, which then takes the output's name.
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 2, runs[0].end() - 1),
            (std::vector<std::string>{"put", "-c", "variant=alpha&subvariant=été",
                                      WinPath(Path("apks/app-release.apk"))}));
  EXPECT_TRUE(runs[0].back().starts_with(WinPath(Path("apks/out")) +
                                         "/.alpha-été_app-release.apk.mivra-tmp-"))
      << runs[0].back();
  EXPECT_EQ(std::vector<std::string>(runs[1].begin() + 2, runs[1].end()),
            (std::vector<std::string>{"get", "-c", stamped}));
  EXPECT_TRUE(fs::is_empty(Path("tmp")));  // the channel tool's jar is gone
}

class WindowsUploadSymbols : public WindowsMivra {
 protected:
  static constexpr char kRoute[] = "/2.31.2/sentry-cli-Windows-x86_64.exe";
  RunResult Upload() {
    fs::create_directories(Path("symbols"));
    Write("symbols/game.pdb", "debug information");
    return Mivra({"android", "upload-symbols", "--project", "game-android", "--auth-token", "t0ken",
                  "--symbols", WinPath(Path("symbols"))},
                 "",
                 {{"MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE", files_.BaseUrl()},
                  {"MIVRA_TEST_SENTRY_SERVER", "https://sentry.invalid"},
                  {"RECORD_ARGS_LOG", WinPath(Path("sentry.log"))}});
  }
  std::string Stored() const {
    return Path("home/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Windows-x86_64.exe");
  }
  TestServer files_;
};

TEST_F(WindowsUploadSymbols, DownloadsChecksAndRunsTheWindowsExecutable) {
  const std::string standin = kWindowsBuild + "/standins/sentry-cli-Windows-x86_64.exe";
  TestServer::Route binary;
  binary.body_file = standin;
  files_.SetRoute(kRoute, binary);
  const RunResult r = Upload();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("download sentry-cli from " + files_.BaseUrl() + kRoute + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Read("home/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Windows-x86_64.exe"),
            ReadFileOrEmpty(standin));
  EXPECT_EQ(Runs("sentry.log"),
            (std::vector<std::vector<std::string>>{
                {"--url", "https://sentry.invalid", "debug-files", "upload", "--org", "sentry",
                 "--project", "game-android", WinPath(Path("symbols"))}}));
}

TEST_F(WindowsUploadSymbols, RefusesAnExecutableWithAnotherDigest) {
  Write("other.exe", ReadFileOrEmpty(Recorder()));  // a real program, but not the expected one
  TestServer::Route binary;
  binary.body_file = Path("other.exe");
  files_.SetRoute(kRoute, binary);
  const RunResult r = Upload();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not match its expected SHA-256 digest"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Stored()));
  EXPECT_FALSE(fs::exists(Path("sentry.log")));
}

}  // namespace
}  // namespace mivra::test
