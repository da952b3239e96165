// `mivra configure` run in-process: the profile file's form and mode, the
// build key from the environment, a malformed file, and the wait for the
// profile lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/config/settings.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

// The temporary folder serves as home and project alike, so the profile file lands under it and a
// developer's own settings stay out of the test.
class Configure : public TempDirTest {
 protected:
  // Runs with the test folder as home and project, MIVRA_BUILD_KEY as given.
  RunResult Run(const std::vector<std::string>& args,
                std::optional<std::string> build_key_variable = std::nullopt,
                const std::map<std::string, std::optional<std::string>>& extra = {}) {
    InProcessOptions options;
    options.home = dir_;
    options.project_root = dir_;
    // MIVRA_PROFILE holds a name that must not show up in the file: configure names the profile by
    // -p or, without it, by the game ID.
    options.env = {{"MIVRA_CONFIG_FILE", std::nullopt},
                   {"MIVRA_PROFILE", "ignored-by-configure"},
                   {"MIVRA_BUILD_KEY", std::move(build_key_variable)}};
    // Applied last, so a test can replace any of the settings above.
    for (const auto& [name, value] : extra) options.env[name] = value;
    return RunInProcess(args, options);
  }
  // Returns the value of the first build-key line, so it suits files with one profile. The 11 is
  // the length of "build-key: ": the line "build-key: env-key" gives "env-key".
  std::string StoredKey() const {
    const std::string text = Read(".mivra/mivra.yaml");
    const size_t at = text.find("build-key: ");
    return at == std::string::npos ? "<none>" : text.substr(at + 11, text.find('\n', at) - at - 11);
  }
};

TEST_F(Configure, StoresTheProfileUnderTheGameIdAndNeverPrintsTheKey) {
  const RunResult r = Run({"configure", "--game-id", "1001", "--build-key", "s3cr3t-key"});
  EXPECT_EQ(r.status, 0);
  const std::string file = Path(".mivra/mivra.yaml");
  EXPECT_EQ(r.out, "Finished to create config file, profile=1001, location=" + file + "\n");
  EXPECT_EQ(r.err, "");
  // Digits are quoted so that YAML reads the profile name and game ID as text rather than numbers.
  // The file holds the key, hence the mode that admits only its owner.
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n");
  EXPECT_EQ(FileMode(file), 0600);

  // A second profile is added beside the first, which has to survive unchanged. An endpoint given
  // as empty is stored as empty and not replaced by the default.
  const RunResult named =
      Run({"-p", "dev", "configure", "--game-id=7", "--build-key", "s3cr3t-key", "--endpoint", ""});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n"
            "dev:\n  game-id: \"7\"\n  build-key: s3cr3t-key\n  endpoint: \"\"\n");
}

TEST_F(Configure, MalformedProfileFileIsLeftAlone) {
  // The open brace starts a mapping that is not closed, so the file cannot be parsed.
  Write(".mivra/mivra.yaml", "dev: {broken\n");
  const RunResult r = Run({"configure", "--game-id", "g", "--build-key", "s3cr3t-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: yaml: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
  // One line feed means a one-line message, without the usage text that follows a mistyped
  // command.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(Read(".mivra/mivra.yaml"), "dev: {broken\n");
}

TEST_F(Configure, BuildKeyFromTheEnvironment) {
  const std::vector<std::string> without_key = {"configure", "--game-id", "1001"};
  // From MIVRA_BUILD_KEY when --build-key is absent; the option wins over it.
  RunResult r = Run(without_key, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "env-key");
  // Same game ID, so the profile from the run before is overwritten and StoredKey() still finds a
  // single key.
  r = Run({"configure", "--game-id", "1001", "--build-key", "option-key"}, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "option-key");
  // Kept to show at the end that none of the failing runs wrote to the file.
  const std::string stored = Read(".mivra/mivra.yaml");

  // Neither the option nor a (non-empty) variable: the required-flag error.
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // A variable set to empty text counts as missing, unlike an empty --build-key on the command
    // line, which counts as given.
    r = Run(without_key, variable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: required flag(s) \"build-key\" not set\nUsage:", 0), 0u) << r.err;
  }
  // The variable supplies the build key, so only the game ID is reported.
  r = Run({"configure"}, "env-key");
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"game-id\" not set\n", 0), 0u) << r.err;
  EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
}

TEST_F(Configure, WaitsForTheLockOnlySoLongThenNamesTheLockFile) {
  // Without the override the wait would not be the 300 ms that the expected message names.
  if (!core::config::settings::TestOverrides) {
    GTEST_SKIP() << "this build ignores MIVRA_TEST_* (configure with MIVRA_TEST_OVERRIDES=ON)";
  }
  // Creates the profile file first, so there is content that the blocked run could damage.
  ASSERT_EQ(Run({"-p", "kept", "configure", "--game-id", "1", "--build-key", "k1"}).status, 0);
  const std::string before = Read(".mivra/mivra.yaml");
  const std::string lock_file = Path(".mivra/mivra.yaml.lock");

  // The lock has to be held for the whole run below, so that the wait can end only by timing out.
  HeldFileLock held(lock_file);
  ASSERT_TRUE(held.Take());
  const RunResult r =
      Run({"-p", "blocked", "configure", "--game-id", "2", "--build-key", "s3cr3t-key"},
          std::nullopt, {{"MIVRA_TEST_LOCK_WAIT_MS", "300"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: timed out after 300 ms waiting for the lock file " + lock_file +
                       ": another process still holds it\n");
  // A run that fails to get the lock must leave the file as it was, without the "blocked" profile.
  EXPECT_EQ(Read(".mivra/mivra.yaml"), before);
}

}  // namespace
}  // namespace mivra::test
