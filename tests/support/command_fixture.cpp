/*
 * Sets up a test folder and a build service, runs mivra against them and reads back what the run
 * left behind. SetUp makes the folders before UseGame writes the profile into the home. Mivra
 * builds each run's environment from RunEnv, then chooses between an in-process run and the binary
 * by how_, the same field that decides where UseGame puts the service.
 */
#include "support/command_fixture.hpp"

#include <filesystem>
#include <sstream>

namespace mivra::test {
namespace fs = std::filesystem;

void CommandTest::SetUp() {
  TempDirTest::SetUp();
  // GTEST_FAIL returns from SetUp, so without keytool no service is made.
  if (!HaveKeytool()) GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
  for (const char* dir : {"home", "data", "tmp", "project"}) fs::create_directories(Path(dir));
  UseGame(SampleGame());
}

// References from an earlier Service() call are invalid after this, and the recorded requests
// start afresh. The profile must be rewritten because it carries the new service's endpoint and
// build key.
void CommandTest::UseGame(FixtureGame game) {
  service_.reset();
  service_.emplace(std::move(game), how_ == How::kInProcess ? BuildService::Where::kInProcess
                                                            : BuildService::Where::kLocalServer);
  service_->WriteProfile(Home());
}

void CommandTest::CopyProject(const std::string& example, const std::string& folder) {
  fs::remove_all(Path(folder));
  // fs::copy creates the target folder but not its parents, so a nested folder needs them made
  // first.
  fs::create_directories(fs::path(Path(folder)).parent_path());
  fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/" + example, Path(folder),
           fs::copy_options::recursive);
  // copy_file throws when the target exists, so an example must not bring a gradlew of its own.
  fs::copy_file(std::string(MIVRA_TEST_SUPPORT_DIR) + "/standin-gradle", Path(folder + "/gradlew"));
}

CommandTest::Env CommandTest::RunEnv() const {
  Env env = service_->Env(Home());
  for (const char* name : {"MIVRA_DATA_DIR", "MIVRA_CONFIG_FILE", "MIVRA_PROFILE",
                           "MIVRA_BUILD_KEY", "SENTRY_AUTH_TOKEN", "GRADLE_HOME"}) {
    // nullopt unsets the name, which keeps values from the developer's shell out of the run.
    env[name] = std::nullopt;
  }
  env["TMPDIR"] = Tmp();
  env["STANDIN_GRADLE_LOG"] = Path("gradle.log");
  return env;
}

RunResult CommandTest::Configure(const std::string& endpoint) {
  return Mivra({"configure", "--game-id", Service().Game().game_id, "--build-key",
                Service().Game().build_key, "--endpoint", endpoint});
}

RunResult CommandTest::Mivra(const std::vector<std::string>& args, const Env& extra,
                             const std::string& folder) {
  Env env = RunEnv();
  // Applied last, so a test can override or unset whatever RunEnv chose.
  for (const auto& [name, value] : extra) env[name] = value;
  RunResult r;
  if (how_ == How::kInProcess) {
    InProcessOptions options;
    options.connect = service_->Connector();
    options.home = Home();
    options.project_root = Path(folder);
    options.env = std::move(env);
    r = RunInProcess(args, options);
  } else {
    RunOptions options;
    options.cwd = Path(folder);
    options.env = std::move(env);
    r = RunMivra(args, options);
  }
  for (const std::string* stream : {&r.out, &r.err}) {
    EXPECT_EQ(stream->find(service_->Game().build_key), std::string::npos) << *stream;
    // Searching for an empty string finds it at position 0, which would fail the check on every
    // run.
    if (!service_->Game().keystore_password.empty()) {
      EXPECT_EQ(stream->find(service_->Game().keystore_password), std::string::npos) << *stream;
    }
  }
  return r;
}

bool CommandTest::TmpIsEmpty() const { return fs::is_empty(Tmp()); }

std::vector<std::string> CommandTest::GradleCalls() const {
  std::vector<std::string> calls;
  std::istringstream in(Read("gradle.log"));
  for (std::string line; std::getline(in, line);) {
    // Cuts at the first bar only: "/work/project|assembleRelease|--stacktrace" becomes
    // "assembleRelease|--stacktrace".
    const size_t bar = line.find('|');
    calls.push_back(bar == std::string::npos ? line : line.substr(bar + 1));
  }
  return calls;
}

std::vector<std::string> CommandTest::ParameterRequests() const {
  std::vector<std::string> distros;
  for (const auto& r : service_->Requests()) {
    const std::string path = r["path"];
    // The prefix is 28 characters long, so what remains is the distro as it was sent, still
    // percent-encoded.
    if (path.rfind("/v1/build/parameters?distro=", 0) == 0) distros.push_back(path.substr(28));
  }
  return distros;
}

}  // namespace mivra::test
