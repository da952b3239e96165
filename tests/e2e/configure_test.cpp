#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

class Configure : public TempDirTest {
 protected:
  RunOptions Options(std::optional<std::string> build_key_variable = std::nullopt) const {
    RunOptions options;
    options.cwd = dir_;
    options.env["HOME"] = dir_;
    options.env["MIVRA_CONFIG_FILE"] = std::nullopt;
    options.env["MIVRA_PROFILE"] = "ignored-by-configure";
    options.env["MIVRA_BUILD_KEY"] = std::move(build_key_variable);
    return options;
  }
  RunResult Run(const std::vector<std::string>& args,
                std::optional<std::string> build_key_variable = std::nullopt) {
    return RunMivra(args, Options(std::move(build_key_variable)));
  }
  // Runs mivra through real bash with `input` on its standard input.
  RunResult RunWithInput(const std::string& input, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"bash", "-c", "printf '%s' \"$1\" | \"$0\" \"${@:2}\"",
                                  MivraBinary(), input};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, Options());
  }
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
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n");
  EXPECT_EQ(FileMode(file), 0600);

  const RunResult named = Run({"-p", "dev", "configure", "--game-id=7", "--build-key", "s3cr3t-key",
                               "--endpoint", ""});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(Read(".mivra/mivra.yaml"),
            "\"1001\":\n  game-id: \"1001\"\n  build-key: s3cr3t-key\n"
            "  endpoint: https://build.mivra.example\n"
            "dev:\n  game-id: \"7\"\n  build-key: s3cr3t-key\n  endpoint: \"\"\n");
}

TEST_F(Configure, MalformedProfileFileIsLeftAlone) {
  Write(".mivra/mivra.yaml", "dev: {broken\n");
  const RunResult r = Run({"configure", "--game-id", "g", "--build-key", "s3cr3t-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: yaml: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(Read(".mivra/mivra.yaml"), "dev: {broken\n");
}

TEST_F(Configure, BuildKeyFromTheEnvironmentOrStandardInput) {
  const std::vector<std::string> without_key = {"configure", "--game-id", "1001"};
  // From MIVRA_BUILD_KEY when --build-key is absent; the option wins over it.
  RunResult r = Run(without_key, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "env-key");
  r = Run({"configure", "--game-id", "1001", "--build-key", "option-key"}, "env-key");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StoredKey(), "option-key");

  // From standard input with "--build-key -": one line, its line end removed.
  struct Case {
    std::string input, key;
  };
  for (const Case& c : std::vector<Case>{{"stdin-key\n", "stdin-key"},
                                         {"crlf-key\r\n", "crlf-key"},
                                         {"no-line-end", "no-line-end"},
                                         {"first\nsecond\n", "first"},
                                         {"with spaces inside\n", "with spaces inside"}}) {
    r = RunWithInput(c.input, {"configure", "--game-id", "1001", "--build-key", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(c.key), std::string::npos);
    EXPECT_EQ(StoredKey(), c.key);
  }
  const std::string stored = Read(".mivra/mivra.yaml");

  // An empty line or no input is refused, and nothing is written.
  for (const std::string input : {"", "\n", "\r\n"}) {
    r = RunWithInput(input, {"configure", "--game-id", "1001", "--build-key", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no build key on standard input\n");
    EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
  }

  // Neither the option nor a (non-empty) variable: the required-flag error.
  for (const std::optional<std::string>& variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    r = Run(without_key, variable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: required flag(s) \"build-key\" not set\nUsage:", 0), 0u) << r.err;
  }
  r = Run({"configure"}, "env-key");
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"game-id\" not set\n", 0), 0u) << r.err;
  EXPECT_EQ(Read(".mivra/mivra.yaml"), stored);
}

}  // namespace
}  // namespace mivra::test
