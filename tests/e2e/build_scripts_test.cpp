// The shell helpers of the Windows build scripts, run by real bash with the
// scripts sourced: deb-src entries derived from the machine's apt entries,
// the check for an existing deb-src entry, and the newest-first order of
// Debian source versions that decides which version build-win-deps builds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

const std::string kInstallDeps = std::string(MIVRA_SOURCE_DIR) + "/scripts/install-deps";
const std::string kBuildWinDeps = std::string(MIVRA_SOURCE_DIR) + "/scripts/build-win-deps";

// Runs `source SCRIPT; CALL ARGS...` in bash (sourced, a script only
// defines its functions).
RunResult CallScriptFunction(const std::string& script, const std::string& call,
                             const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "bash", "-c", "script=$1 && shift && source \"$script\" && " + call + " \"$@\"", "bash",
      script};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

class BuildScriptsTest : public TempDirTest {};

TEST_F(BuildScriptsTest, DebSrcEntriesMirrorTheBinaryEntries) {
  struct Case {
    const char* function;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"deb_src_from_deb822",
       "Types: deb\n"
       "# a mirror\n"
       "URIs: http://deb.debian.org/debian\n"
       "Suites: bookworm bookworm-updates\n"
       "Components: main\n"
       "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
       "\n"
       "types: deb\n"
       "URIs: http://deb.debian.org/debian-security\n"
       "Suites: bookworm-security\n"
       "Components: main contrib\n",
       "Types: deb-src\n"
       "# a mirror\n"
       "URIs: http://deb.debian.org/debian\n"
       "Suites: bookworm bookworm-updates\n"
       "Components: main\n"
       "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
       "\n"
       "Types: deb-src\n"
       "URIs: http://deb.debian.org/debian-security\n"
       "Suites: bookworm-security\n"
       "Components: main contrib\n"},
      {"deb_src_from_one_line",
       "deb [signed-by=/usr/share/keyrings/k.gpg] http://deb.debian.org/debian bookworm main\n"
       "# deb http://commented.example/debian bookworm main\n"
       "  deb http://deb.debian.org/debian-security bookworm-security main contrib\n"
       "deb-src http://deb.debian.org/debian bookworm main\n"
       "debian-is-not-an-entry\n",
       "deb-src [signed-by=/usr/share/keyrings/k.gpg] http://deb.debian.org/debian bookworm main\n"
       "  deb-src http://deb.debian.org/debian-security bookworm-security main contrib\n"},
      {"deb_src_from_one_line", "# nothing but comments\n", ""},
  };
  for (const Case& c : cases) {
    Write("sources", c.input);
    const RunResult r = CallScriptFunction(kInstallDeps, c.function, {Path("sources")});
    EXPECT_EQ(r.status, 0) << c.function << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.function << " of:\n" << c.input;
  }
}

TEST_F(BuildScriptsTest, FindsAnExistingDebSrcEntryInEitherFormat) {
  struct Case {
    const char* name;
    const char* file;  // relative to the apt folder; empty: no file at all
    const char* content;
    bool found;
  };
  const Case cases[] = {
      {"no sources", "", "", false},
      {"binary entries only", "sources.list", "deb http://deb.debian.org/debian bookworm main\n",
       false},
      {"commented deb-src", "sources.list",
       "# deb-src http://deb.debian.org/debian bookworm main\n", false},
      {"one-line deb-src", "sources.list.d/src.list",
       "  deb-src http://deb.debian.org/debian bookworm main\n", true},
      {"deb822 binary only", "sources.list.d/debian.sources",
       "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n",
       false},
      {"deb822 both types", "sources.list.d/debian.sources",
       "Types: deb deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\n", true},
      {"deb822 deb-src", "sources.list.d/src.sources", "types: deb-src\nURIs: http://x/\n", true},
      {"deb822 look-alike type", "sources.list.d/other.sources", "Types: deb-srcx\n", false},
  };
  for (const Case& c : cases) {
    const std::string apt_dir = std::string("apt-") + std::to_string(&c - cases);
    Write(apt_dir + "/sources.list.d/.keep", "");
    if (*c.file) Write(apt_dir + "/" + c.file, c.content);
    const RunResult r = CallScriptFunction(kInstallDeps, "have_deb_src_entry", {Path(apt_dir)});
    EXPECT_EQ(r.status, c.found ? 0 : 1) << c.name << ": " << r.err;
  }
}

TEST_F(BuildScriptsTest, OrdersSourceVersionsNewestFirstAsDpkgDoes) {
  struct Case {
    std::vector<std::string> versions;
    std::string expected;
  };
  const Case cases[] = {
      // A security update beats the release it patches; "~" sorts before anything.
      {{"3.0.17-1~deb12u2", "3.0.22-1~deb12u2", "3.0.20-1~deb12u2"},
       "3.0.22-1~deb12u2\n3.0.20-1~deb12u2\n3.0.17-1~deb12u2\n"},
      {{"3.0.20-1~deb12u2", "3.0.20-1"}, "3.0.20-1\n3.0.20-1~deb12u2\n"},
      // Numbers compare as numbers, and an epoch outranks everything after it.
      {{"1.2.9", "1.2.10", "1:1.0"}, "1:1.0\n1.2.10\n1.2.9\n"},
      {{"7.88.1-10+deb12u15", "7.88.1-10+deb12u8"}, "7.88.1-10+deb12u15\n7.88.1-10+deb12u8\n"},
      {{"0.7.0+dfsg-8"}, "0.7.0+dfsg-8\n"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = CallScriptFunction(kBuildWinDeps, "newest_first", c.versions);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

}  // namespace
}  // namespace mivra::test
