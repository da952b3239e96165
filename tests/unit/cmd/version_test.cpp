#include "core/version/version.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <regex>

#include "support/in_process.hpp"

namespace mivra::test {
namespace {

TEST(VersionCommand, PrintsTheVersionBlockEvenWithExtraWords) {
  const RunResult r = RunInProcess({"version", "extra", "words"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The version as stamped into this build (the tests are built with it).
  const std::string version =
      std::regex_replace(std::string(core::version::Version), std::regex(R"([.+])"), R"(\$&)");
  const std::regex block(
      "Mivra:\n"
      "  Version:     " +
      version +
      "\n"
      "  Compiler:    (gcc|clang) [0-9.]+\n"
      "  Built:       [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n"
      "  Git commit:  ([0-9a-f]{40}|unknown)\n"
      "  OS/Arch:     linux/amd64\n");
  EXPECT_TRUE(std::regex_match(r.out, block)) << r.out;
}

TEST(VersionCommand, VerboseAlsoNamesTheLinkedOpenSSL) {
  const RunResult plain = RunMivra({"version"});
  const RunResult r = RunMivra({"version", "--verbose"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The same block, then the library this program was linked with.
  EXPECT_EQ(r.out, plain.out + "  OpenSSL:     " + OpenSSL_version(OPENSSL_VERSION) + "\n");
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_VERSION)).rfind("OpenSSL 3.", 0), 0u);
}

}  // namespace
}  // namespace mivra::test
