// mivra.exe end to end under Wine, driven from Linux: the local HTTPS build
// service and the other test services are Linux programs, so this test
// program runs natively and starts `wine64 mivra.exe` against them, with the
// test CA passed as SSL_CERT_FILE=Z:\... (Wine's drive for the Linux root).
// The Windows programs come from the Windows test build
// (MIVRA_WINDOWS_TEST_BUILD_DIR): mivra.exe, a launcher that gives it the
// test's own user-profile folder, a recorder standing in for java.exe and
// for what gradlew.bat runs, and a stand-in sentry-cli whose digest that
// build expects.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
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
    return MivraWithInput(std::nullopt, args, cwd, std::move(env));
  }
  // The same with `input` piped into its standard input (through real bash),
  // or standard input from the null device.
  RunResult MivraWithInput(const std::optional<std::string>& input,
                           const std::vector<std::string>& args, const std::string& cwd = "",
                           std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv{kWine64, kWindowsBuild + "/tests/mivra-test-launcher.exe",
                                  WinPath(kWindowsBuild + "/mivra.exe")};
    if (input) {
      argv.insert(argv.begin(),
                  {"bash", "-c", "printf '%s' \"$1\" | \"$0\" \"${@:2}\"", kWine64, *input});
      argv.erase(argv.begin() + 5);  // wine64 is bash's $0
    }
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

// A key piped in from cmd.exe (`echo <key>| mivra configure ... --build-key -`)
// is in the console's input code page: it is stored as UTF-8. The limit is on
// the key itself, without the CR of the line end.
TEST_F(WindowsMivra, BuildKeyPipedInTheConsoleCodePageIsStoredAsUtf8) {
  struct Case {
    std::string lang;   // Wine takes the console's code page from it
    std::string input;  // the bytes piped in
    std::string key;    // as stored
  };
  const std::string longest(64 * 1024, 'k');
  for (const Case& c : std::vector<Case>{
           {"zh_CN.UTF-8", "\xc3\xdc\xd4\xbf\x81\x40\r\n", "\xe5\xaf\x86\xe9\x92\xa5\xe4\xb8\x82"},
           {"en_US.UTF-8", "k\x81y\r\n", "k\xc3\xbcy"},
           {"en_US.UTF-8", "cl\xc3\xa9\r\n", "cl\xc3\xa9"},
           {"en_US.UTF-8", longest + "\r\n", longest}}) {
    const RunResult r =
        MivraWithInput(c.input, {"configure", "--game-id", "1001", "--build-key", "-"}, "",
                       {{"LANG", c.lang}, {"LOCPATH", kWindowsBuild + "/wineprefix/unix-locales"}});
    ASSERT_EQ(r.status, 0) << c.lang << ": " << r.err;
    const std::string profile = Read("home/.mivra/mivra.yaml");
    EXPECT_NE(profile.find("build-key: " + c.key + "\n"), std::string::npos) << profile;
  }
}

// A forward proxy for HTTPS on 127.0.0.1: records each CONNECT line and
// tunnels the bytes to the port it names on 127.0.0.1.
class ConnectProxy {
 public:
  ConnectProxy() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this] { Serve(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    server_.join();
    for (auto& t : tunnels_) t.join();
    close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      tunnels_.emplace_back([this, client] { Tunnel(client); });
    }
  }
  void Tunnel(int client) {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && read(client, &c, 1) == 1) head.push_back(c);
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(line);
    }
    const size_t colon = line.rfind(':');
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1)));
    if (line.starts_with("CONNECT ") &&
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (write(client, ok.data(), ok.size()) == static_cast<ssize_t>(ok.size())) {
        Relay(client, server);
      }
    }
    close(server);
    close(client);
  }
  void Relay(int a, int b) {
    char buffer[16384];
    while (!stop_) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::vector<std::thread> tunnels_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The proxy settings of Internet Options, written into the test prefix's
// registry as the settings dialog stores them, and removed again.
class SystemProxySettings {
 public:
  static constexpr uint32_t kProxy = 2;
  static constexpr uint32_t kScript = 4;
  SystemProxySettings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                      const std::string& script) {
    std::string blob;
    const auto dword = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    dword(0x46);
    dword(0);
    dword(flags | 1);
    for (const std::string* text : {&proxy, &bypass, &script}) {
      dword(static_cast<uint32_t>(text->size()));
      blob += *text;
    }
    for (int i = 0; i < 8; ++i) dword(0);
    std::string hex;
    for (const unsigned char c : blob) hex += fmt::format("{:02x}", c);
    EXPECT_EQ(
        Reg({"add", kKey, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", hex, "/f"}),
        0);
  }
  ~SystemProxySettings() { Reg({"delete", kKey, "/v", "DefaultConnectionSettings", "/f"}); }

 private:
  static constexpr char kKey[] =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static int Reg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kWine64, "reg"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = {{"WINEPREFIX", kWindowsBuild + "/wineprefix"}, {"WINEDEBUG", "-all"}};
    return RunCommand(argv, options).status;
  }
};

// Without a proxy variable, the proxy of the system's settings (Internet
// Options) carries the requests, except to hosts on its bypass list; a
// variable wins over it; an automatic-configuration script is not run, and
// said so once.
TEST_F(WindowsMivra, UsesTheSystemProxyWhenNoProxyVariableIsSet) {
  Configure();
  const std::string service_port = service_.Endpoint().substr(service_.Endpoint().rfind(':') + 1);
  const std::string connect = "CONNECT 127.0.0.1:" + service_port + " HTTP/1.1";
  ConnectProxy system_proxy;
  ConnectProxy variable_proxy;
  const std::string system = "127.0.0.1:" + std::to_string(system_proxy.port());
  {
    SystemProxySettings settings(SystemProxySettings::kProxy, system, "*.example.org;<local>", "");
    const RunResult r = Mivra({"android", "list-distros"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(system_proxy.Requests(), std::vector<std::string>{connect});

    const RunResult by_variable =
        Mivra({"android", "list-distros"}, "",
              {{"https_proxy", "http://127.0.0.1:" + std::to_string(variable_proxy.port())}});
    ASSERT_EQ(by_variable.status, 0) << by_variable.err;
    EXPECT_EQ(variable_proxy.Requests(), std::vector<std::string>{connect});
    EXPECT_EQ(system_proxy.Requests().size(), 1u);
  }
  {
    SystemProxySettings settings(SystemProxySettings::kProxy, "http=127.0.0.1:1;https=" + system,
                                 "localhost;127.0.0.1", "");
    const RunResult r = Mivra({"android", "list-distros"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(system_proxy.Requests().size(), 1u);  // bypassed: straight to the service
  }
  {
    SystemProxySettings settings(SystemProxySettings::kScript, "", "",
                                 "http://wpad.corp.example/proxy.pac");
    const RunResult r = Mivra({"android", "list-distros"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "The system's proxy settings name an automatic configuration script "
              "(http://wpad.corp.example/proxy.pac), which mivra does not run: set https_proxy "
              "to the proxy it gives (https_proxy=http://host:port) if the build service is "
              "reached through one\n");
  }
}

// What cmd.exe hands over for `--data-dir "C:\my data\" --distros alpha`:
// one argument holding a double quote. Refused before anything runs, with
// one error that names the option and says why.
TEST_F(WindowsMivra, PathOptionHoldingADoubleQuoteIsRefusedWithTheHint) {
  Configure();
  const std::string value = WinPath(Path("my data")) + "\" --distros alpha";
  const std::vector<std::vector<std::string>> commands = {
      {"android", "init", "--data-dir", value},
      {"android", "setup", "--distro", "alpha", "--data-dir", value},
      {"android", "build", "--distros", "alpha", "--application-dir", value},
      {"ios", "init", "--data-dir", value}};
  for (const auto& args : commands) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1) << args[1];
    const std::string flag = args[args.size() - 2];
    EXPECT_EQ(r.err, "Error: invalid path for \"" + flag + "\" flag: " + value +
                         ": a path cannot hold a double quote; a backslash right before a closing "
                         "quote escapes it (\"C:\\my data\\\" arrives as C:\\my data\"): leave out "
                         "the trailing backslash or double it\n")
        << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_FALSE(fs::exists(Path("my data"))) << args[1];
  }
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
  // `project`: the project folder, relative to the test's.
  // A copy of the sample project with the stand-in wrapper at `relative`.
  void CopyProjectWithWrapper(const std::string& relative) {
    CopyProject("android-newer", relative);
    fs::copy_file(std::string(MIVRA_TEST_SUPPORT_DIR) + "/windows/standin-gradlew.bat",
                  Path(relative + "/gradlew.bat"));
  }
  RunResult Build(const std::vector<std::string>& options, const std::string& project = "project") {
    std::vector<std::string> args{"android", "build",      "--distros",
                                  "alpha",   "--data-dir", WinPath(Path("data"))};
    args.insert(args.end(), options.begin(), options.end());
    return Mivra(args, Path(project),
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

// The wrapper runs as .\gradlew.bat from the project folder, so the
// folders above it never pass through cmd.exe's reading of a command line:
// % and ! in their names stay text.
TEST_F(WindowsBuild, RunsTheWrapperUnderAFolderWhoseNameCmdWouldExpand) {
  for (const std::string folder : {"100%", "a!b!c", "%PATH%"}) {
    CopyProjectWithWrapper(folder + "/proj");
    fs::remove(Path("gradle.log"));
    const RunResult r = Build({}, folder + "/proj");
    ASSERT_EQ(r.status, 0) << folder << ": " << r.err;
    EXPECT_NE(r.out.find("[.\\gradlew.bat clean --quiet]\n"), std::string::npos) << r.out;
    EXPECT_EQ(Runs("gradle.log"), (std::vector<std::vector<std::string>>{
                                      {"clean", "--quiet"}, {"assembleRelease", "--stacktrace"}}))
        << folder;
  }
}

// cmd.exe acts on & | < > ^ in the path a batch file takes from %~dp0 (the
// wrapper's "set DIRNAME=%~dp0" would run "canary"): refused before the
// project is touched, naming the folder. Only the build data has been opened
// by then (its line is printed).
TEST_F(WindowsBuild, RefusesTheWrapperInAFolderCmdWouldActOnBeforeWritingAnything) {
  struct Case {
    std::string folder;
    char acted_on;
  };
  for (const Case& c : std::vector<Case>{{"x&canary&y", '&'}, {"up^down", '^'}}) {
    const std::string project = c.folder + "/proj";
    CopyProjectWithWrapper(project);
    const std::string build_gradle = Read(project + "/build.gradle");
    const std::string settings = Read(project + "/settings.gradle");
    const RunResult r = Build({}, project);
    EXPECT_EQ(r.status, 1) << c.folder;
    EXPECT_EQ(r.err, "Error: cannot run the batch file \"gradlew.bat\" in the folder " +
                         WinPath(Path(project)) + ": the folder's path holds \"" +
                         std::string(1, c.acted_on) +
                         "\", which cmd.exe acts on when the batch file uses its own path; move "
                         "it to a folder whose path holds none of & | < > ^\n");
    EXPECT_EQ(r.out, "Mivra CLI is using the following directory for data: " +
                         WinPath(Path("data")) + "\n");
    EXPECT_FALSE(fs::exists(Path("gradle.log"))) << c.folder;
    EXPECT_FALSE(fs::exists(Path(project + "/MivraSDK.gradle"))) << c.folder;
    EXPECT_EQ(Read(project + "/build.gradle"), build_gradle);
    EXPECT_EQ(Read(project + "/settings.gradle"), settings);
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
  Configure();
  CopyProject("android-newer", "游戏/项目");
  const std::string project = Path("游戏/项目");
  RunResult r = Mivra({"android", "init", "--data-dir", WinPath(Path("data"))}, project);
  ASSERT_EQ(r.status, 0) << r.err;
  // The name goes out as the percent-encoded bytes of its UTF-8 text.
  std::set<std::string> lines;
  for (const auto& request : service_.Requests()) lines.insert(request["request_line"]);
  EXPECT_EQ(lines.count("GET /v1/build/parameters?distro=%C3%A9t%C3%A9 HTTP/1.1"), 1u);
  r = Mivra({"android", "setup", "--distro", "été", "--data-dir", WinPath(Path("data"))}, project);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("été"), std::string::npos) << r.out;
  EXPECT_NE(Read("游戏/项目/MivraSDK/assets/MivraSDK.json").find("\"distro\": \"été\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(Path("data/android/été/distro.json")));
}

// Names reach the service percent-encoded, whatever characters they hold
// ("/" only in the bundle id: a distro name is a folder name).
TEST_F(WindowsMivra, NamesWithReservedCharactersReachTheServiceEncoded) {
  if (!HaveKeytool()) GTEST_SKIP() << "keytool is not installed";
  const std::string name = "été a&b#c+d%e";
  FixtureDistro distro = service_.Game().distros.front();  // alpha: applog among its domains
  distro.name = name;
  distro.bundle_id = "com/été x&y";
  distro.icon = false;
  service_.MutableGame().distros.push_back(distro);
  service_.Serve();
  Configure();
  const size_t before = service_.Requests().size();
  const RunResult r =
      Mivra({"android", "init", "--data-dir", WinPath(Path("data")), "--distros", name});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  const auto requests = service_.Requests();
  for (size_t i = before; i < requests.size(); ++i) lines.push_back(requests[i]["request_line"]);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /v1/build/signing-key?platform=android HTTP/1.1",
                       "GET /v1/build/distros?platform=android HTTP/1.1",
                       "GET /v1/build/parameters?distro=%C3%A9t%C3%A9%20a%26b%23c%2Bd%25e HTTP/1.1",
                       "GET /v1/build/theme?distro=%C3%A9t%C3%A9%20a%26b%23c%2Bd%25e HTTP/1.1",
                       "GET /v1/build/msa-certs?bundle_id=com%2F%C3%A9t%C3%A9%20x%26y HTTP/1.1"}));
  const auto record =
      nlohmann::json::parse(Read("data/android/" + name + "/distro.json"), nullptr, false);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["distro"], name);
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
  // The jar kept in the user's profile folder, written once.
  const std::string jar = WinPath(Path("home")) + "/.mivra/oss/vasdolly/VasDolly-";
  EXPECT_TRUE(runs[0][1].starts_with(jar)) << runs[0][1];
  EXPECT_EQ(runs[1][1], runs[0][1]);
  // The tool stamps a copy beside the output, which then takes the output's name.
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 2, runs[0].end() - 1),
            (std::vector<std::string>{"put", "-c", "variant=alpha&subvariant=été",
                                      WinPath(Path("apks/app-release.apk"))}));
  EXPECT_TRUE(runs[0].back().starts_with(WinPath(Path("apks/out")) +
                                         "/.alpha-été_app-release.apk.mivra-tmp-"))
      << runs[0].back();
  EXPECT_EQ(std::vector<std::string>(runs[1].begin() + 2, runs[1].end()),
            (std::vector<std::string>{"get", "-c", stamped}));
  EXPECT_TRUE(fs::is_empty(Path("tmp")));  // nothing of the run in the temporary folder
}

// Many variants with one start of java: the copies made by the system's own
// copy (CopyFileExW), each stamped copy renamed to its name in order.
TEST_F(WindowsMivra, GenVariantFromAVariantsFile) {
  fs::create_directories(Path("java/bin"));
  fs::copy_file(Recorder(), Path("java/bin/java.exe"));
  fs::create_directories(Path("apks/out"));
  const std::string apk(3 << 20, 'a');  // more than one piece of a copy
  Write("apks/app-release.apk", apk);
  Write("apks/variants.txt", "alpha\r\nbeta\t\xc3\xa9t\xc3\xa9\r\n");
  const std::map<std::string, std::optional<std::string>> env = {
      {"WINEPATH", WinPath(Path("java/bin"))},
      {"RECORD_ARGS_LOG", WinPath(Path("java.log"))},
      {"RECORD_ARGS_STDOUT", "1\tok\n2\tok\n"}};
  const RunResult r =
      Mivra({"android", "gen-variant", "--variants-file", WinPath(Path("apks/variants.txt")),
             "--apk", WinPath(Path("apks/app-release.apk")), "--output", WinPath(Path("apks/out"))},
            "", env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = WinPath(Path("apks/out"));
  EXPECT_EQ(r.out, "finished to gen new apk, filepath=" + out +
                       "/alpha_app-release.apk\nfinished to gen new apk, filepath=" + out +
                       "/beta-\xc3\xa9t\xc3\xa9_app-release.apk\n");
  EXPECT_TRUE(Read("apks/out/alpha_app-release.apk") == apk);
  EXPECT_TRUE(Read("apks/out/beta-\xc3\xa9t\xc3\xa9_app-release.apk") == apk);
  const auto runs = Runs("java.log");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 8u + 2 * 5);
  EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + 3),
            (std::vector<std::string>{"-XX:+UseSerialGC", "-Xmx32m", "-jar"}));
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 4, runs[0].begin() + 12),
            (std::vector<std::string>{"batch", "-j", "0", "--stop-after-failure", "put", "-c",
                                      "variant=alpha", WinPath(Path("apks/app-release.apk"))}));
  EXPECT_TRUE(runs[0][12].starts_with(out + "/.alpha_app-release.apk.mivra-tmp-")) << runs[0][12];
  EXPECT_EQ(runs[0][15], "variant=beta&subvariant=\xc3\xa9t\xc3\xa9");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("apks/out"))) ++files;
  EXPECT_EQ(files, 2u);  // no temporary left
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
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
