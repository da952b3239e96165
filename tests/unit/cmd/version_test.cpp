#include <gtest/gtest.h>

#include <regex>

#include "support/in_process.hpp"

namespace mivra::test {
namespace {

TEST(VersionCommand, PrintsTheVersionBlockEvenWithExtraWords) {
  const RunResult r = RunInProcess({"version", "extra", "words"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::regex block(
      "Mivra:\n"
      "  Version:     0\\.9\\.0\n"
      "  Compiler:    (gcc|clang) [0-9.]+\n"
      "  Built:       [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n"
      "  Git commit:  ([0-9a-f]{40}|unknown)\n"
      "  OS/Arch:     linux/amd64\n");
  EXPECT_TRUE(std::regex_match(r.out, block)) << r.out;
}

}  // namespace
}  // namespace mivra::test
