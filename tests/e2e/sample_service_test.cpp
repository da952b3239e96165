// mivra-sample-service run as a user runs it: started on a free port, its
// printed commands followed literally in bash (trust the CA, configure,
// list-distros), then stopped with SIGTERM.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "support/build_service_fixture.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

const std::string kSampleGame = std::string(MIVRA_SOURCE_DIR) + "/examples/sample-game";

// Starts the service with its output (both streams) collected.
std::unique_ptr<Child> StartService(const std::vector<std::string>& args) {
  std::vector<std::string> argv{SampleServiceBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.argv = std::move(argv);
  options.merge_output = true;
  return std::make_unique<Child>(options);
}

// Waits until the service's output holds `text` or the service ends; the
// first start makes a keystore with keytool, so this may take seconds.
std::string WaitFor(Child& service, const std::string& text) {
  WaitUntil([&] { return service.Out().find(text) != std::string::npos || !service.Running(); },
            std::chrono::minutes(3));
  return service.Out();
}

// The indented command lines under "Point mivra at it", as printed.
std::string PrintedCommands(const std::string& out) {
  std::istringstream in(out.substr(out.find("Point mivra at it")));
  std::string line, commands;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) commands += line.substr(2) + "\n";
  return commands;
}

// What list-distros must print for the sample game: its Android distros by name.
std::string ExpectedDistroList() {
  const FixtureGame game = LoadFixtureGame(kSampleGame + "/game.json");
  std::vector<std::string> lines;
  for (const auto& d : game.distros) {
    if (d.platform != "android") continue;
    lines.push_back(d.description.empty() ? d.name : d.name + " (" + d.description + ")");
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string ValueAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

class SampleServiceTest : public TempDirTest {};

// One start serves every check: the first start of a state folder runs keytool.
TEST_F(SampleServiceTest, PrintedCommandsWorkAndAssetLinksCarryTheKeystoreFingerprint) {
  for (const char* tool : {"keytool", "openssl", "python3"}) {
    if (!OnPath(tool))
      GTEST_FAIL() << tool << " is not installed (scripts/install-deps installs it)";
  }
  const std::string state = Path("state");
  const auto service = StartService({"--data", kSampleGame, "--port", "0", "--state-dir", state});
  const std::string out = WaitFor(*service, "Stop it with Ctrl-C.");
  ASSERT_NE(out.find("Stop it with Ctrl-C."), std::string::npos) << out;
  const std::string endpoint = ValueAfter(out, "mivra sample build service for game 1001 at ");
  ASSERT_EQ(endpoint.rfind("https://127.0.0.1:", 0), 0u) << out;

  // The build key is kept owner-only and never printed: the command reads its file.
  const std::string key_file = state + "/build-key-1001";
  const std::string build_key = ReadFileOrEmpty(key_file);
  ASSERT_FALSE(build_key.empty());
  EXPECT_EQ(FileMode(key_file), 0600);
  EXPECT_EQ(out.find(build_key), std::string::npos);
  EXPECT_EQ(FileMode(state + "/keystore-sample-release/keystore.p12"), 0600);
  EXPECT_EQ(FileMode(state + "/tls/server.key"), 0600);

  const std::string commands = PrintedCommands(out);
  EXPECT_NE(commands.find("export SSL_CERT_FILE=" + state + "/tls/ca.pem\n"), std::string::npos)
      << commands;
  EXPECT_NE(commands.find("mivra configure --profile sample --game-id 1001 --build-key \"$(cat " +
                          key_file + ")\" --endpoint " + endpoint + "\n"),
            std::string::npos)
      << commands;

  // Followed literally, in a fresh home, with this build's mivra on PATH.
  const std::string home = Path("home");
  fs::create_directories(home);
  RunOptions options;
  options.cwd = dir_;
  options.env = {{"HOME", home},
                 {"PATH", fs::path(MivraBinary()).parent_path().string() + ":" +
                              std::string(std::getenv("PATH"))},
                 {"MIVRA_PROFILE", std::nullopt},
                 {"MIVRA_CONFIG_FILE", std::nullopt},
                 {"SSL_CERT_DIR", std::nullopt},
                 {"https_proxy", std::nullopt},
                 {"HTTPS_PROXY", std::nullopt},
                 {"all_proxy", std::nullopt},
                 {"ALL_PROXY", std::nullopt}};
  const RunResult r = RunCommand({"bash", "-euc", commands}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Finished to create config file, profile=sample, location=" + home +
                       "/.mivra/mivra.yaml\n" + ExpectedDistroList());

  // The fingerprint as keytool itself reports it.
  RunOptions keytool_env;
  keytool_env.env = {{"LANG", "C"},
                     {"LC_ALL", "C"},
                     {"STORE_PASS", ReadFileOrEmpty(state + "/keystore-sample-release/password")}};
  const RunResult list =
      RunCommand({"keytool", "-list", "-v", "-keystore",
                  state + "/keystore-sample-release/keystore.p12", "-storepass:env", "STORE_PASS"},
                 keytool_env);
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string fingerprint = ValueAfter(list.out, "SHA256: ");
  ASSERT_EQ(fingerprint.size(), 95u) << list.out;

  const std::string fetch =
      "import ssl, sys, urllib.request\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "print(urllib.request.urlopen(sys.argv[1], context=ctx).read().decode())\n";
  const RunResult fetched = RunCommand(
      {"python3", "-c", fetch, endpoint + "/.well-known/assetlinks.json", state + "/tls/ca.pem"});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  const nlohmann::json links = nlohmann::json::parse(fetched.out);
  std::vector<std::string> packages;
  for (const auto& statement : links) {
    packages.push_back(statement.at("target").at("package_name").get<std::string>());
    EXPECT_EQ(statement.at("target").at("sha256_cert_fingerprints"),
              nlohmann::json::array({fingerprint}));
  }
  std::vector<std::string> expected;
  for (const auto& d : LoadFixtureGame(kSampleGame + "/game.json").distros) {
    if (d.platform == "android") expected.push_back(d.bundle_id);
  }
  EXPECT_EQ(packages, expected);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  const std::string final_out = service->Out();
  EXPECT_NE(final_out.find("GET /v1/build/distros?platform=android 200\n"), std::string::npos)
      << final_out;
  EXPECT_NE(final_out.find("\nrequests=2 connections=2\n"), std::string::npos) << final_out;
  EXPECT_EQ(final_out.find(build_key), std::string::npos);
}

}  // namespace
}  // namespace mivra::test
