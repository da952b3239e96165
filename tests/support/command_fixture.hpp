#pragma once
// The fixture of the command tests: a test folder with a home (holding the
// build service's profile), a data directory, a tmp folder and, when asked,
// a copy of a sample Android project with the stand-in Gradle as ./gradlew,
// and mivra run there against the test build service, either
//   - in this process (RunInProcess), against the service answering
//     in-process, with the project folder as the run's project root; or
//   - as the built binary, against the local HTTPS service, in the project
//     folder as its working directory (the real end-to-end runs).
// Every run is checked not to print the build key or the keystore password.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_service_fixture.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {

class CommandTest : public TempDirTest {
 protected:
  enum class How { kInProcess, kBinary };
  using Env = std::map<std::string, std::optional<std::string>>;

  explicit CommandTest(How how = How::kInProcess) : how_(how) {}

  // Makes the folders and starts the service with `game` (the sample game
  // unless the test changes it with UseGame before running anything).
  void SetUp() override;

  // Replaces the game: the service is made anew for it, the profile rewritten.
  void UseGame(FixtureGame game);

  // Copies examples/<example> to `folder` (relative to the test folder) with
  // the stand-in Gradle as its ./gradlew.
  void CopyProject(const std::string& example = "android-newer",
                   const std::string& folder = "project");

  // Runs mivra in `folder` (relative to the test folder; "project" by
  // default) with the test's environment and `extra` changes on top.
  RunResult Mivra(const std::vector<std::string>& args, const Env& extra = {},
                  const std::string& folder = "project");

  // `mivra configure` with the service's game and build key and `endpoint`.
  RunResult Configure(const std::string& endpoint);

  // The environment of every run: the home, the test CA trusted, no proxy,
  // no MIVRA_* settings, TMPDIR the test's tmp folder, no GRADLE_HOME, and
  // the stand-in Gradle's log in the test folder.
  Env RunEnv() const;

  BuildService& Service() { return *service_; }
  // Folders of the test folder.
  std::string Home() const { return Path("home"); }
  std::string Data() const { return Path("data"); }
  std::string Tmp() const { return Path("tmp"); }
  bool TmpIsEmpty() const;

  // The stand-in Gradle's calls without the working folder:
  // "assembleRelease|--stacktrace".
  std::vector<std::string> GradleCalls() const;
  // The parameter requests the service received, by distro.
  std::vector<std::string> ParameterRequests() const;

  How how_;
  std::optional<BuildService> service_;
};

}  // namespace mivra::test
