#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

class Configure : public TempDirTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_;
    options.env["HOME"] = dir_;
    options.env["MIVRA_CONFIG_FILE"] = std::nullopt;
    options.env["MIVRA_PROFILE"] = "ignored-by-configure";
    return RunMivra(args, options);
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

}  // namespace
}  // namespace mivra::test
