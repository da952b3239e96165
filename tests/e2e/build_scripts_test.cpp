// The shell helpers of the build and release scripts, run by real bash with
// the scripts sourced: deb-src entries derived from the machine's apt
// entries, the check for an existing deb-src entry, the newest-first order of
// Debian source versions that decides which version build-win-deps builds,
// what it says and records when it falls back, and the checks of scripts/dist.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace mivra::test {
namespace {

const std::string kInstallDeps = std::string(MIVRA_SOURCE_DIR) + "/scripts/install-deps";
const std::string kBuildWinDeps = std::string(MIVRA_SOURCE_DIR) + "/scripts/build-win-deps";
const std::string kDist = std::string(MIVRA_SOURCE_DIR) + "/scripts/dist";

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

TEST_F(BuildScriptsTest, AFallbackIsSaidAtTheEndAndRecordedForOpenSSLAndCurlOnly) {
  struct Case {
    std::vector<std::string> use;  // package version newest source
    std::string notes;             // the lines said at the end of the build
    std::string recorded;          // what `make dist` refuses
  };
  const Case cases[] = {
      {{"openssl", "3.0.20-1~deb12u2", "3.0.22-1~deb12u2", "debian"},
       "FALLBACK: openssl 3.0.20-1~deb12u2 was built, not the newest version 3.0.22-1~deb12u2 "
       "(its source could not be fetched)\n",
       "openssl 3.0.20-1~deb12u2 instead of 3.0.22-1~deb12u2\n"},
      {{"curl", "7.88.1-10+deb12u8", "7.88.1-10+deb12u14", "debian"},
       "FALLBACK: curl 7.88.1-10+deb12u8 was built, not the newest version 7.88.1-10+deb12u14 "
       "(its source could not be fetched)\n",
       "curl 7.88.1-10+deb12u8 instead of 7.88.1-10+deb12u14\n"},
      // Said, but not a reason to refuse a release.
      {{"fmtlib", "9.1.0+ds1-1", "9.1.0+ds1-2", "debian"},
       "FALLBACK: fmtlib 9.1.0+ds1-1 was built, not the newest version 9.1.0+ds1-2 (its source "
       "could not be fetched)\n",
       ""},
      // The newest version from its upstream tarball: said, not refused.
      {{"openssl", "3.0.22-1~deb12u2", "3.0.22-1~deb12u2", "upstream"},
       "NOTE: openssl 3.0.22-1~deb12u2 was built from its upstream tarball (digest checked against "
       "apt's index) without Debian's patches: the Debian source package could not be fetched\n",
       ""},
      {{"openssl", "3.0.22-1~deb12u2", "3.0.22-1~deb12u2", "debian"}, "", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = CallScriptFunction(
        kBuildWinDeps,
        "use_prefix \"$@\" /prefix && printf '%s\\n' \"${notes[@]}\" && echo --- && "
        "printf '%s\\n' \"${security_fallbacks[@]}\" && :",
        c.use);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string empty_line = "\n";
    const std::string notes = c.notes.empty() ? empty_line : c.notes;
    const std::string recorded = c.recorded.empty() ? empty_line : c.recorded;
    EXPECT_EQ(r.out, notes + "---\n" + recorded) << c.use[0] << " " << c.use[1];
  }
}

TEST_F(BuildScriptsTest, TakesAnUpstreamTarballsDigestFromTheSourceIndex) {
  const std::string index =
      "Package: openssl\n"
      "Version: 3.0.20-1~deb12u2\n"
      "Checksums-Sha256:\n"
      " 1111 2742 openssl_3.0.20-1~deb12u2.dsc\n"
      " 2222 15330396 openssl_3.0.20.orig.tar.gz\n"
      "\n"
      "Package: openssl\n"
      "Version: 3.0.22-1~deb12u2\n"
      "Files:\n"
      " aaaa 15330396 openssl_3.0.22.orig.tar.gz\n"
      "Checksums-Sha256:\n"
      " 7c45 2742 openssl_3.0.22-1~deb12u2.dsc\n"
      " 67eb 15330396 openssl_3.0.22.orig.tar.gz\n"
      " b0cc 931 openssl_3.0.22.orig.tar.gz.asc\n"
      "Homepage: https://www.openssl.org/\n";
  Write("index", index);
  struct Case {
    std::string version, file, expected;
  };
  const Case cases[] = {
      {"3.0.22-1~deb12u2", "openssl_3.0.22.orig.tar.gz", "67eb\n"},
      {"3.0.20-1~deb12u2", "openssl_3.0.20.orig.tar.gz", "2222\n"},
      // A file of another version, and a version the index does not hold.
      {"3.0.20-1~deb12u2", "openssl_3.0.22.orig.tar.gz", ""},
      {"3.0.23-1~deb12u1", "openssl_3.0.23.orig.tar.gz", ""},
  };
  for (const Case& c : cases) {
    const RunResult r = CallScriptFunction(kBuildWinDeps, "index_sha256 \"$@\" <\"$1\"",
                                           {Path("index"), c.version, c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.version << " " << c.file;
  }
}

TEST_F(BuildScriptsTest, DistRefusesALibraryCacheThatFellBack) {
  Write("cache/.keep", "");
  RunResult r = CallScriptFunction(kDist, "check_no_fallback", {Path("cache"), "Windows"});
  EXPECT_EQ(r.status, 0) << r.err;
  Write("cache/fallbacks", "openssl 3.0.20-1~deb12u2 instead of 3.0.22-1~deb12u2\n");
  r = CallScriptFunction(kDist, "check_no_fallback", {Path("cache"), "Windows"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to release: the Windows libraries"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("openssl 3.0.20-1~deb12u2 instead of 3.0.22-1~deb12u2"), std::string::npos)
      << r.err;
}

TEST_F(BuildScriptsTest, DebianVersionsSortAsTheReleasesDo) {
  struct Case {
    std::string version, deb;
  };
  const Case cases[] = {
      {"0.9.0", "0.9.0"},
      {"0.9.0-12-gabc1234", "0.9.0+12+gabc1234"},
      {"0.0.0-40-gabc1234-dirty", "0.0.0+40+gabc1234+dirty"},
  };
  for (const Case& c : cases) {
    const RunResult r = CallScriptFunction(kDist, "deb_version", {c.version});
    EXPECT_EQ(r.out, c.deb + "\n");
  }
  // Ordered by dpkg: a tag, commits after it, the next tag.
  for (const auto& [lower, higher] : std::vector<std::pair<std::string, std::string>>{
           {"0.9.0", "0.9.0+12+gabc1234"}, {"0.9.0+12+gabc1234", "0.9.1"}}) {
    const RunResult r = RunCommand({"dpkg", "--compare-versions", lower, "lt", higher});
    EXPECT_EQ(r.status, 0) << lower << " < " << higher;
  }
}

TEST_F(BuildScriptsTest, DistAcceptsOnlyProgramsThatNeedGlibc231AndItsLibraries) {
  // A static program needs nothing; /bin/true of this system asks for a
  // newer glibc (the machines that build and test are newer than Debian 11);
  // a program linked with libcrypto needs a library that is not glibc's.
  Write("main.c", "int main(void) { return 0; }\n");
  Write("crypto.c",
        "#include <openssl/crypto.h>\nint main(void) { return OpenSSL_version_num() == 0; }\n");
  ASSERT_EQ(RunCommand({"gcc", "-static", "-o", Path("static"), Path("main.c")}).status, 0);
  ASSERT_EQ(RunCommand({"gcc", "-o", Path("crypto"), Path("crypto.c"), "-lcrypto"}).status, 0);
  RunResult r = CallScriptFunction(kDist, "check_linux_program", {Path("static")});
  EXPECT_EQ(r.status, 0) << r.err;
  r = CallScriptFunction(kDist, "check_linux_program", {"/bin/true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("needs glibc 2.3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("must run on 2.31"), std::string::npos) << r.err;
  r = CallScriptFunction(kDist, "check_linux_program", {Path("crypto")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("needs libcrypto.so.3, which is not part of glibc"), std::string::npos)
      << r.err;
}

// The version that build_info.cmake stamps in, from a real git repository:
// `cmake -DPRINT=ON` prints the version, the commit and its time.
TEST_F(BuildScriptsTest, VersionComesFromTheTagOrTheVersionFile) {
  const std::string repo = Path("repo");
  RunOptions options;
  options.cwd = repo;
  options.env["GIT_CONFIG_NOSYSTEM"] = "1";
  options.env["HOME"] = Path(".");
  options.env["GIT_AUTHOR_DATE"] = "2026-03-07T09:05:03Z";
  options.env["GIT_COMMITTER_DATE"] = "2026-03-07T09:05:03Z";
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@localhost"});
    const RunResult r = RunCommand(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  auto stamped = [&](const std::string& dir) {
    const RunResult r = RunCommand({MIVRA_CMAKE_COMMAND, "-DSOURCE_DIR=" + dir, "-DPRINT=ON", "-P",
                                    std::string(MIVRA_SOURCE_DIR) + "/cmake/build_info.cmake"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  Write("repo/a.txt", "one\n");
  git({"init", "-q"});
  git({"add", "a.txt"});
  git({"commit", "-q", "-m", "first"});
  const std::string first = git({"rev-parse", "HEAD"}).substr(0, 40);
  const std::string time = "1772874303\n";
  // No tag: 0.0.0, the number of commits and the hash, never a failure.
  EXPECT_EQ(stamped(repo), "0.0.0-1-g" + first.substr(0, 7) + "\n" + first + "\n" + time);
  git({"tag", "v0.9.0"});
  EXPECT_EQ(stamped(repo), "0.9.0\n" + first + "\n" + time);
  // A file nobody added changes nothing; a changed tracked file is -dirty.
  Write("repo/untracked.txt", "x");
  EXPECT_EQ(stamped(repo), "0.9.0\n" + first + "\n" + time);
  Write("repo/a.txt", "two\n");
  EXPECT_EQ(stamped(repo), "0.9.0-dirty\n" + first + "\n" + time);
  git({"commit", "-q", "-am", "second"});
  const std::string second = git({"rev-parse", "HEAD"}).substr(0, 40);
  EXPECT_EQ(stamped(repo), "0.9.0-1-g" + second.substr(0, 7) + "\n" + second + "\n" + time);
  // Tags that are not versions are not taken.
  git({"tag", "nightly"});
  EXPECT_EQ(stamped(repo), "0.9.0-1-g" + second.substr(0, 7) + "\n" + second + "\n" + time);

  // Clones that carry no tag, as CI machines often make them: the commits
  // they hold counted, never a failure.
  struct Clone {
    std::vector<std::string> options;
    std::string version;
  };
  const std::string url = "file://" + repo;
  const Clone clones[] = {
      {{"--no-tags"}, "0.0.0-2-g" + second.substr(0, 7)},
      {{"--depth", "1"}, "0.0.0-1-g" + second.substr(0, 7)},
      // A shallow clone that holds the tagged commit describes as usual.
      {{"--depth", "2"}, "0.9.0-1-g" + second.substr(0, 7)},
  };
  for (size_t i = 0; i < std::size(clones); ++i) {
    const std::string dir = Path("clone" + std::to_string(i));
    std::vector<std::string> args = {"clone", "-q"};
    args.insert(args.end(), clones[i].options.begin(), clones[i].options.end());
    args.insert(args.end(), {url, dir});
    git(args);
    EXPECT_EQ(stamped(dir), clones[i].version + "\n" + second + "\n" + time)
        << clones[i].options[0];
  }

  // A source archive: no git, the VERSION file that `make dist` wrote.
  Write("export/VERSION", "0.9.0-1-gabc1234\n" + second + "\n1772874303\n");
  EXPECT_EQ(stamped(Path("export")), "0.9.0-1-gabc1234\n" + second + "\n" + time);
  // Neither: a version that says so, not a failure.
  Write("bare/.keep", "");
  EXPECT_EQ(stamped(Path("bare")), "0.0.0-unknown\nunknown\n\n");
}

}  // namespace
}  // namespace mivra::test
