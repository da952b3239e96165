/*
 * Checks how named profiles are loaded, saved, encoded and decoded, mostly against real files in a
 * temporary folder. Load and config::Save pick their source from the environment and the working
 * folder, so the fixture points HOME, the MIVRA variables and the current path into the test
 * folder and puts them back afterwards. A save reads the profiles from that source, merges in the
 * home file's own and writes the home file, which the tests then compare byte for byte. The
 * encoder's quoting is also compared with a slower reference rule kept here.
 */
#include "core/config/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "core/platform/file_lock.hpp"
#include "support/test_support.hpp"

namespace mivra::core::config {
namespace {

// A fresh HOME and working folder per test, with the profile variables unset.
class Profiles : public test::TempDirTest {
 protected:
  // The base class goes first, as Path() is used right after it. The old working folder is
  // recorded before the change and both folders exist before they are entered or named in HOME.
  // All three variables are recorded here, so a test may call setenv on them directly and still
  // have them restored.
  void SetUp() override {
    TempDirTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(Path("home"));
    std::filesystem::create_directories(Path("work"));
    std::filesystem::current_path(Path("work"));
    Save("HOME", Path("home"));
    Save("MIVRA_CONFIG_FILE", std::nullopt);
    Save("MIVRA_PROFILE", std::nullopt);
  }
  // Leaves the test folder before the base class tears down, so the process is no longer standing
  // in it, and restores the environment for the tests that follow.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    // An empty optional means the variable was not set at all, which is not the same as set to an
    // empty text, so it is unset again. Values go back in the order they were recorded; recording
    // one name twice would leave the later record, the test's own value, in place.
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    TempDirTest::TearDown();
  }
  // Records the present value of an environment variable, then sets it, or unsets it for nullopt.
  // Inside the tests this member hides the profile-saving function of the same name, which is why
  // they spell out config::Save.
  void Save(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied into a string before setenv or unsetenv runs, since either may
    // invalidate the pointer that getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::string HomeFile() const { return Path("home/.mivra/mivra.yaml"); }

  std::filesystem::path old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Expected both when there is no home file and when MIVRA_CONFIG_FILE names a file that does not
// exist.
constexpr const char* kMissing =
    "the mivra.yaml does not exist. Please use command: mivra configure --game-id <value> "
    "--build-key <value> --profile <value>";

// The game id 1001 is quoted because a YAML reader would otherwise take it for an integer; the
// other two values need no quotes. The file holds the build key, so its owner alone may read it,
// while the folder has the usual mode.
TEST_F(Profiles, ConfigureCreatesTheFileInItsExactForm) {
  EXPECT_EQ(Load("").error().Message(), kMissing);
  auto path = config::Save("dev", "1001", "secret", "https://build.example");
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, HomeFile());
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()),
            "dev:\n  game-id: \"1001\"\n  build-key: secret\n  endpoint: https://build.example\n");
  EXPECT_EQ(test::FileMode(HomeFile()), 0600);
  EXPECT_EQ(test::FileMode(Path("home/.mivra")), 0755);
  auto cfg = Load("");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->GameId, "1001");
  EXPECT_EQ(cfg->BuildKey, "secret");
}

// The profiles go in unsorted and come out as 1001, P2, p9, p10: digits before letters, upper case
// before lower case, and 9 before 10 by value. Each field holds a text that needs quotes to stay a
// string, apart from the plain "a".
TEST_F(Profiles, WrittenFileIsSortedAndQuotesWhatWouldReadBackAsAnotherKind) {
  ProfileList profiles = {
      {"p10", {"a", "", "yes"}},
      {"p9", {"1.5", "true", "null"}},
      {"1001", {"x: y", "#k", " lead"}},
      {"P2", {"2026-01-02", "0x1F", "~"}},
  };
  const std::string text = EncodeProfiles(profiles);
  EXPECT_EQ(text,
            "\"1001\":\n  game-id: \"x: y\"\n  build-key: \"#k\"\n  endpoint: \" lead\"\n"
            "P2:\n  game-id: \"2026-01-02\"\n  build-key: \"0x1F\"\n  endpoint: \"~\"\n"
            "p9:\n  game-id: \"1.5\"\n  build-key: \"true\"\n  endpoint: \"null\"\n"
            "p10:\n  game-id: a\n  build-key: \"\"\n  endpoint: \"yes\"\n");
  auto back = DecodeProfiles(text);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 4u);
  // Decoding returns the profiles in file order, which is the sorted one, so they are matched by
  // name and not by position.
  for (const auto& [name, option] : profiles) {
    const auto it =
        std::find_if(back->begin(), back->end(), [&](auto& p) { return p.first == name; });
    ASSERT_NE(it, back->end()) << name;
    EXPECT_EQ(it->second.GameId, option.GameId);
    EXPECT_EQ(it->second.BuildKey, option.BuildKey);
    EXPECT_EQ(it->second.Endpoint, option.Endpoint);
  }
}

// Equal names must compare false in either order, as a sort needs a strict ordering. A name that
// is a prefix of another comes first, and 9 sorts before 10 although the character 9 is greater
// than 1.
TEST_F(Profiles, NaturalOrderComparesDigitRunsByValue) {
  EXPECT_TRUE(NaturalLess("dev2", "dev10"));
  EXPECT_FALSE(NaturalLess("dev10", "dev2"));
  EXPECT_TRUE(NaturalLess("a", "b"));
  EXPECT_TRUE(NaturalLess("9", "10"));
  EXPECT_TRUE(NaturalLess("x", "x1"));
  EXPECT_FALSE(NaturalLess("same", "same"));
}

TEST_F(Profiles, NameSelection) {
  // Profile b stands before a, so taking the first profile of the file can be told apart from
  // taking the first in sorted order. Profile a has an unknown key and no endpoint, and neither is
  // an error.
  Write("home/.mivra/mivra.yaml",
        "b:\n  game-id: gb\n  build-key: kb\n  endpoint: eb\na:\n  game-id: ga\n  build-key: ka\n"
        "  extra: ignored\n");
  EXPECT_EQ(Load("")->GameId, "gb");  // the first profile of the file
  EXPECT_EQ(Load("a")->GameId, "ga");
  EXPECT_EQ(Load("a")->Endpoint, "");  // a missing key leaves the field empty
  EXPECT_EQ(Load("c").error().Message(), "invalid profile = c, Please check mivra.yaml");
  // The variable takes the place of an empty name only. The order is the explicit name, then
  // MIVRA_PROFILE, then the first profile of the file.
  setenv("MIVRA_PROFILE", "a", 1);
  EXPECT_EQ(Load("")->GameId, "ga");
  EXPECT_EQ(Load("b")->GameId, "gb");  // an explicit name wins over MIVRA_PROFILE
}

TEST_F(Profiles, LocalFileShadowsHomeAndConfigureCopiesItIntoHome) {
  Write("home/.mivra/mivra.yaml", "home:\n  game-id: h\n  build-key: k\n  endpoint: e\n");
  const std::string local = "local:\n  game-id: l\n  build-key: k\n  endpoint: e\n";
  Write("work/mivra.yaml", local);
  EXPECT_EQ(Load("")->GameId, "l");
  // The source here is the local file, which must stay as it was; the result goes to the home
  // file. The game id n is written in quotes because YAML can read a bare n as a boolean.
  ASSERT_TRUE(config::Save("new", "n", "k2", "e2").ok());
  EXPECT_EQ(test::ReadFileOrEmpty(Path("work/mivra.yaml")), local);
  // The home file's own profile stays beside the copied and the new one.
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()),
            "home:\n  game-id: h\n  build-key: k\n  endpoint: e\n"
            "local:\n  game-id: l\n  build-key: k\n  endpoint: e\n"
            "new:\n  game-id: \"n\"\n  build-key: k2\n  endpoint: e2\n");
}

// configure reads the profiles from where Load would (MIVRA_CONFIG_FILE, else
// ./mivra.yaml) and writes the home file: what only the home file held stays,
// and of a name in both, the other file's profile wins, said on standard error
// when the two differ.
TEST_F(Profiles, ConfigureFromAnotherFileKeepsEveryProfileOfTheHomeFile) {
  // Each name stands for one case of the merge: only-home is in the home file alone, same is equal
  // in both files, shared differs between them, and target is the profile that the save replaces.
  const std::string home_text =
      "only-home:\n  game-id: h\n  build-key: kh\n  endpoint: eh\n"
      "same:\n  game-id: s\n  build-key: ks\n  endpoint: es\n"
      "shared:\n  game-id: old\n  build-key: k-old\n  endpoint: e-old\n"
      "target:\n  game-id: t-old\n  build-key: kt\n  endpoint: et\n";
  const std::string other_text =
      "shared:\n  game-id: new\n  build-key: k-new\n  endpoint: e-new\n"
      "same:\n  game-id: s\n  build-key: ks\n  endpoint: es\n"
      "only-other:\n  game-id: o\n  build-key: ko\n  endpoint: eo\n";
  // The merged profiles come out sorted, whichever file they came from.
  const std::string merged =
      "only-home:\n  game-id: h\n  build-key: kh\n  endpoint: eh\n"
      "only-other:\n  game-id: o\n  build-key: ko\n  endpoint: eo\n"
      "same:\n  game-id: s\n  build-key: ks\n  endpoint: es\n"
      "shared:\n  game-id: new\n  build-key: k-new\n  endpoint: e-new\n"
      "target:\n  game-id: t\n  build-key: k\n  endpoint: e\n";
  // The message names the local file as plain "mivra.yaml" and the other one by the path in the
  // variable. In the last row the variable names a file that is not there: the home file's
  // profiles are kept, target is replaced and nothing is said.
  const struct {
    std::string name;
    std::string local_file;   // written to ./mivra.yaml when not empty
    std::string config_file;  // MIVRA_CONFIG_FILE (relative to the test folder) when not empty
    std::string config_text;  // written there when not empty
    std::string want;
    std::string shown_source;  // the file named on standard error
  } cases[] = {
      {"./mivra.yaml", other_text, "", "", merged, "mivra.yaml"},
      {"MIVRA_CONFIG_FILE", "", "other.yaml", other_text, merged, Path("other.yaml")},
      {"MIVRA_CONFIG_FILE naming a missing file", "", "missing.yaml", "",
       "only-home:\n  game-id: h\n  build-key: kh\n  endpoint: eh\n"
       "same:\n  game-id: s\n  build-key: ks\n  endpoint: es\n"
       "shared:\n  game-id: old\n  build-key: k-old\n  endpoint: e-old\n"
       "target:\n  game-id: t\n  build-key: k\n  endpoint: e\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round needs the same start: the previous save rewrote the home file, and a local file
    // from an earlier row must not remain.
    Write("home/.mivra/mivra.yaml", home_text);
    std::filesystem::remove(Path("work/mivra.yaml"));
    if (!c.local_file.empty()) Write("work/mivra.yaml", c.local_file);
    if (c.config_file.empty()) {
      unsetenv("MIVRA_CONFIG_FILE");
    } else {
      setenv("MIVRA_CONFIG_FILE", Path(c.config_file).c_str(), 1);
      if (!c.config_text.empty()) Write(c.config_file, c.config_text);
    }
    // Standard output is captured only to keep it out of the test log. Both captures end before
    // the first ASSERT, because leaving the test in between would keep them active.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto saved = config::Save("target", "t", "k", "e");
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.ok()) << saved.error().Message();
    EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()), c.want);
    // The whole of standard error is compared, so the one line for shared also proves that same,
    // whose two copies are equal, is passed over in silence.
    EXPECT_EQ(err, c.shown_source.empty()
                       ? ""
                       : "profile \"shared\" is in both " + HomeFile() + " and " + c.shown_source +
                             ": keeping the one in " + c.shown_source + "\n");
    // The source file is only read; the save must not change it.
    if (!c.local_file.empty()) {
      EXPECT_EQ(test::ReadFileOrEmpty(Path("work/mivra.yaml")), c.local_file);
    }
  }
}

TEST_F(Profiles, ConfigureFromAnotherFileLeavesABrokenHomeFileAlone) {
  // The flow mapping is never closed, so this home file cannot be parsed. Writing a new one would
  // lose whatever it holds, so the save has to fail even though its source, the local file, is
  // fine.
  Write("home/.mivra/mivra.yaml", "dev: {broken\n");
  Write("work/mivra.yaml", "local:\n  game-id: l\n  build-key: k\n  endpoint: e\n");
  const auto saved = config::Save("new", "n", "k", "e");
  ASSERT_FALSE(saved.ok());
  // rfind with position 0 tests for a prefix; the parser's own words after "yaml: " are left open.
  EXPECT_EQ(
      saved.error().Message().rfind("cannot keep the profiles of " + HomeFile() + ": yaml: ", 0),
      0u)
      << saved.error().Message();
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()), "dev: {broken\n");
}

TEST_F(Profiles, ConfigureInTheProfileFolderReadsTheHomeFileOnce) {
  // ./mivra.yaml is the home file itself: nothing to merge, nothing to say.
  Write("home/.mivra/mivra.yaml", "a:\n  game-id: ga\n  build-key: ka\n  endpoint: ea\n");
  // The two paths differ as text, "mivra.yaml" against an absolute path, though they name one
  // file. Treating them as two files would merge the home file with itself.
  std::filesystem::current_path(Path("home/.mivra"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(config::Save("b", "gb", "kb", "eb").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()),
            "a:\n  game-id: ga\n  build-key: ka\n  endpoint: ea\n"
            "b:\n  game-id: gb\n  build-key: kb\n  endpoint: eb\n");
}

// The line about the variable is printed even when the file it names is missing, as it comes
// before the outcome of the read is known to the caller.
TEST_F(Profiles, ConfigFileVariable) {
  setenv("MIVRA_CONFIG_FILE", Path("nowhere.yaml").c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Load("").error().Message(), kMissing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "load config from MIVRA_CONFIG_FILE, filepath = " + Path("nowhere.yaml") + "\n");

  Write("explicit.yaml", "x:\n  game-id: gx\n  build-key: kx\n  endpoint: ex\n");
  setenv("MIVRA_CONFIG_FILE", Path("explicit.yaml").c_str(), 1);
  testing::internal::CaptureStdout();
  // The source is explicit.yaml and there is no home file yet, so the save creates one with x
  // copied over and y added. The name y is quoted because YAML can read it as a boolean, and the
  // empty endpoint is written as "" to read back as an empty string.
  ASSERT_TRUE(config::Save("y", "gy", "ky", "").ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()),
            "x:\n  game-id: gx\n  build-key: kx\n  endpoint: ex\n"
            "\"y\":\n  game-id: gy\n  build-key: ky\n  endpoint: \"\"\n");
}

// Comparing all of standard output proves that one save prints the line a single time, whether it
// works or not. The four rows cross a good and a broken source with a profile folder that exists
// or does not.
TEST_F(Profiles, SaveNamesTheConfigFileVariableOnceAndLeavesNothingWhenItFails) {
  Write("explicit.yaml", "x:\n  game-id: gx\n  build-key: kx\n  endpoint: ex\n");
  Write("broken.yaml", "x: [unclosed\n");
  const struct {
    std::string file;
    bool folder_exists;
    bool saved;
  } cases[] = {
      {"explicit.yaml", false, true},
      {"explicit.yaml", true, true},
      {"broken.yaml", false, false},
      {"broken.yaml", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.folder_exists ? " into an existing folder" : " without a folder"));
    // The folder is removed in every round, since a successful save in an earlier one leaves both
    // it and the home file behind.
    std::filesystem::remove_all(Path("home/.mivra"));
    if (c.folder_exists) std::filesystem::create_directories(Path("home/.mivra"));
    setenv("MIVRA_CONFIG_FILE", Path(c.file).c_str(), 1);
    testing::internal::CaptureStdout();
    const auto saved = config::Save("y", "gy", "ky", "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "load config from MIVRA_CONFIG_FILE, filepath = " + Path(c.file) + "\n");
    EXPECT_EQ(saved.ok(), c.saved);
    EXPECT_EQ(std::filesystem::exists(HomeFile()), c.saved);
    // A failed save makes no profile folder; only a lock file may join one
    // that was there.
    EXPECT_EQ(std::filesystem::exists(Path("home/.mivra")), c.saved || c.folder_exists);
  }
}

// The third save finds a already there and replaces its three fields, instead of adding a second
// a, and leaves b alone.
TEST_F(Profiles, ReplacingAProfileKeepsTheOthers) {
  ASSERT_TRUE(config::Save("a", "1", "k1", "e1").ok());
  ASSERT_TRUE(config::Save("b", "2", "k2", "e2").ok());
  ASSERT_TRUE(config::Save("a", "3", "k3", "e3").ok());
  EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()),
            "a:\n  game-id: \"3\"\n  build-key: k3\n  endpoint: e3\n"
            "b:\n  game-id: \"2\"\n  build-key: k2\n  endpoint: e2\n");
}

// A save reads the old profiles first and gives up with the same message as Load when it cannot,
// so a file it cannot understand is not overwritten. An empty file counts as invalid here, unlike
// a missing one, which a save creates. A list at the top and a profile that is plain text are
// refused as well.
TEST_F(Profiles, BadFilesFailAndStayUntouched) {
  const struct {
    std::string content;
    std::string message_start;
  } cases[] = {
      {"", "invalid mivra.yaml, Please use command: mivra configure"},
      {"dev: [unclosed\n", "yaml: "},
      {"- a\n- b\n", "yaml: "},
      {"dev: plain\n", "yaml: "},
  };
  for (const auto& c : cases) {
    // Writing the content anew lets each row start from its own file, and the check at the end of
    // the round compares against exactly these bytes.
    Write("home/.mivra/mivra.yaml", c.content);
    const auto loaded = Load("");
    ASSERT_FALSE(loaded.ok()) << c.content;
    EXPECT_EQ(loaded.error().Message().rfind(c.message_start, 0), 0u) << loaded.error().Message();
    const auto saved = config::Save("x", "g", "k", "e");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), loaded.error().Message());
    EXPECT_EQ(test::ReadFileOrEmpty(HomeFile()), c.content);
  }
}

// Something that is not a file stands at the home path: loading names the path in its error, and
// saving fails without removing or replacing the folder.
TEST_F(Profiles, ProfileFileThatIsAFolder) {
  std::filesystem::create_directories(HomeFile());
  const auto loaded = Load("");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().Message(), "read " + HomeFile() + ": is a directory");
  EXPECT_FALSE(config::Save("x", "g", "k", "e").ok());
  EXPECT_TRUE(std::filesystem::is_directory(HomeFile()));
}

TEST_F(Profiles, NoHomeFolderIsAClearError) {
  setenv("HOME", "", 1);
  // getpwuid still knows root's home here; only an unknown user has none.
  auto dir = GetMivraDir();
  ASSERT_TRUE(dir.ok());
  // Joining an empty HOME with "/.mivra" would give this folder at the root of the file system.
  EXPECT_NE(*dir, "/.mivra");
}

// The quoting rule written the way it used to be: a regular expression for
// the scalars YAML reads as another kind, and the characters that cannot
// start or end a plain scalar. Fine for short texts; the program decides the
// same without it, in linear time.
bool QuotedByTheOldRule(const std::string& s) {
  // Static, so the expression is built once and not for each of the many thousand texts.
  // regex_match needs the whole text to match, so the alternatives carry no anchors: "0b101"
  // matches the binary one, "0b102" does not.
  static const std::regex kOther(
      "~|null|Null|NULL"
      "|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N"
      "|[-+]?[0-9][0-9_]*"
      "|[-+]?0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+"
      "|[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?");
  if (std::regex_match(s, kOther)) return true;
  // Must come before the lines below, because front() and back() need at least one character.
  if (s.empty()) return true;
  // These characters have a meaning of their own in YAML at the start of a value, such as a list
  // entry, an anchor, a comment or a quote.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos)
    return true;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  // Inside a plain value, a colon with a space after it would read as a key, and a # with a space
  // before it as the start of a comment.
  return s.find(": ") != std::string::npos || s.find(" #") != std::string::npos;
}

// Encodes the value as the game id of a lone profile p and looks for an opening quote right after
// the key, so the comparison uses what is really written.
bool WrittenQuoted(const std::string& value) {
  const std::string text = EncodeProfiles({{"p", {value, "", ""}}});
  return text.rfind("p:\n  game-id: \"", 0) == 0;
}

TEST_F(Profiles, QuotingDecisionMatchesTheRegularGrammarOnEveryShortText) {
  // Every text of up to four characters over the characters that matter to
  // numbers, dates, times and the special words, plus longer hand-picked ones.
  const std::string alphabet = "0159-+._:xoeTn ";
  // Many of these sit just beside a boundary of the grammar: "2026-01-02 x" counts as a date with
  // something after it but "2026-01-02x" does not, and "1:20:30.5" is a base-60 number while
  // "1:60" is not, as 60 is past the range of one place.
  std::vector<std::string> texts = {"",
                                    "2026-01-02",
                                    "2026-1-2T10:00",
                                    "2026-01-02 x",
                                    "2026-01-02x",
                                    "20260-01-02",
                                    "2026-001-02",
                                    "1:20:30.5",
                                    "1:60",
                                    "1:5_9",
                                    "-1_000.5e+10",
                                    ".5e3",
                                    "1.e",
                                    "0x1F_a",
                                    "-0x",
                                    "+0o7",
                                    "0b101",
                                    "0b102",
                                    "+.INF",
                                    "-.nan",
                                    ".NaN",
                                    "Off",
                                    "oFF",
                                    "NULL",
                                    "nulls",
                                    "https://build.example.com"};
  // Holds the texts of the previous length. Each round appends each of the 15 characters to each
  // of them, giving 15, 225, 3375 and 50625 texts, 54240 in all. The digits 5 and 9 let "1:59", a
  // base-60 number, and "1:95", which is none, both occur.
  std::vector<std::string> frontier = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const auto& prefix : frontier) {
      for (const char c : alphabet) next.push_back(prefix + c);
    }
    // The texts are copied out before the move on the next line, which takes them away from next.
    texts.insert(texts.end(), next.begin(), next.end());
    frontier = std::move(next);
  }
  for (const auto& text : texts) {
    // Stops at the first difference, as one wrong rule could otherwise print thousands of
    // failures.
    ASSERT_EQ(WrittenQuoted(text), QuotedByTheOldRule(text)) << "\"" << text << "\"";
  }
}

TEST_F(Profiles, LongValuesAreDecidedWithoutRecursionAndReadBack) {
  // The first three are a number, a timestamp-like text and a base-60 number all the way to their
  // ends, so the decision to quote them has to look at the whole text. A matcher that recurses for
  // each character could run out of stack at these lengths. The fourth is an ordinary word and
  // stays unquoted however long it is.
  const std::string digits(26000, '7');
  const std::string date_like = "2026-03-07T" + std::string(30000, '9');
  const std::string sexagesimal = "1" + std::string(20000, '0') + ":30";
  const std::string plain_long(100000, 'k');
  ASSERT_TRUE(config::Save("digits", digits, date_like, "https://x").ok());
  ASSERT_TRUE(config::Save("times", sexagesimal, plain_long, "https://x").ok());
  const std::string text = test::ReadFileOrEmpty(HomeFile());
  EXPECT_NE(text.find("  game-id: \"" + digits + "\"\n"), std::string::npos);
  EXPECT_NE(text.find("  build-key: \"" + date_like + "\"\n"), std::string::npos);
  EXPECT_NE(text.find("  game-id: \"" + sexagesimal + "\"\n"), std::string::npos);
  EXPECT_NE(text.find("  build-key: " + plain_long + "\n"), std::string::npos);

  // With those stored, later runs load and rewrite the file as before.
  ASSERT_TRUE(config::Save("other", "1001", "k", "https://y").ok());
  // By now the long values have been written, read and written again by the later saves, so this
  // checks more than one round trip.
  auto loaded = Load("digits");
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->GameId, digits);
  EXPECT_EQ(loaded->BuildKey, date_like);
  EXPECT_EQ(Load("times")->GameId, sexagesimal);
}

TEST_F(Profiles, EveryNameAndValueReadsBackAsWritten) {
  // Characters a YAML reader drops (a byte order mark at the start of the
  // file) or reads as line breaks, control characters, bytes that are no
  // UTF-8, and ordinary non-ASCII text.
  const std::vector<std::string> texts = {
      "\xEF\xBB\xBFprod",
      "pro\xEF\xBB\xBF"
      "d",
      "a\xE2\x80\xA8"
      "b",
      "a\xE2\x80\xA9"
      "b",
      "a\xC2\x85"
      "b",
      "a\xC2\x9F"
      "b",
      "tab\tin",
      "\x01start",
      "caf\xC3\xA9",
      "\xE6\xB8\xA0\xE9\x81\x93",
      "bad\xFF"
      "byte",
      "quote\"and\\slash",
  };
  for (const auto& text : texts) {
    // The text serves as the name as well as the values. Next to it stands "prod", so a first name
    // that lost its byte order mark would turn into the same name, and the count of two below
    // would fail.
    ProfileList profiles = {{text, {text, text, text}}, {"prod", {"1", "2", "3"}}};
    auto back = DecodeProfiles(EncodeProfiles(profiles));
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().Message();
    ASSERT_EQ(back->size(), 2u) << text;
    const auto it =
        std::find_if(back->begin(), back->end(), [&](auto& p) { return p.first == text; });
    ASSERT_NE(it, back->end()) << text;
    EXPECT_EQ(it->second.GameId, text);
    EXPECT_EQ(it->second.BuildKey, text);
  }
  // The name with a byte order mark is written escaped (a reader would drop
  // the mark at the start of the file); "prod" keeps its own credentials
  // when it is configured again.
  ASSERT_TRUE(config::Save("\xEF\xBB\xBFprod", "bom", "bom-key", "https://x").ok());
  ASSERT_TRUE(config::Save("prod", "plain", "plain-key", "https://x").ok());
  EXPECT_NE(test::ReadFileOrEmpty(HomeFile()).find("\"\\uFEFFprod\":\n  game-id: bom\n"),
            std::string::npos);
  // Alone in a file, at its very start, the name still reads back.
  auto alone = DecodeProfiles(EncodeProfiles({{"\xEF\xBB\xBFprod", {"g", "k", "e"}}}));
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->front().first, "\xEF\xBB\xBFprod");
  EXPECT_EQ(Load("\xEF\xBB\xBFprod")->BuildKey, "bom-key");
  EXPECT_EQ(Load("prod")->BuildKey, "plain-key");
}

TEST_F(Profiles, AnOversizedProfileFileIsRefused) {
  // A sparse file just past the limit: read until the limit, then refused.
  {
    // Seeking to 16 << 20, which is 16777216, and writing one byte there makes a file of 16777217
    // bytes, one more than the limit, without writing the rest. The enclosing block closes the
    // stream, so the byte is on file before Load runs.
    std::ofstream out(Path("huge.yaml"), std::ios::binary);
    out.seekp((16 << 20), std::ios::beg);
    out.put('x');
  }
  setenv("MIVRA_CONFIG_FILE", Path("huge.yaml").c_str(), 1);
  testing::internal::CaptureStdout();
  const auto loaded = Load("");
  const auto saved = config::Save("x", "g", "k", "e");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().Message(),
            "read " + Path("huge.yaml") + ": the file is larger than 16777216 bytes");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().Message(), loaded.error().Message());
  // The refusal comes before anything is written, so no home file appears.
  EXPECT_FALSE(std::filesystem::exists(HomeFile()));
}

// Runs `call` on a thread. A call blocked on opening a named pipe is freed by
// opening the pipe for writing and closing it again, so a hang shows as a
// failed test, not a stuck one.
template <class Call>
auto WithoutHanging(Call call, const std::string& fifo) {
  // The async policy forces a thread of its own. The default policy may put the call off until
  // get(), which would then block the test itself.
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on the named pipe " << fifo << " after 10 s";
    // A reader blocked in open() goes on once a writer opens the pipe, and the close then gives it
    // an end of file. With O_NONBLOCK this open fails at once when no reader is waiting, so it
    // cannot hang in turn.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  // get() waits for the thread without a time limit, which is why a blocked call has to be
  // released first.
  return done.get();
}

TEST_F(Profiles, AProfileFileThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe.yaml").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("home/.mivra"));
  ASSERT_EQ(mkfifo(HomeFile().c_str(), 0600), 0);
  std::filesystem::create_symlink(Path("pipe.yaml"), Path("link.yaml"));
  // The error gives the path as it was configured, so the row for the link expects link.yaml and
  // not the pipe behind it.
  const struct {
    std::string config_file;  // MIVRA_CONFIG_FILE; empty: the home file is read
    std::string named;        // the path the error names
  } cases[] = {
      {"", HomeFile()},
      {Path("pipe.yaml"), Path("pipe.yaml")},
      {Path("link.yaml"), Path("link.yaml")},  // the link is followed
      {"/dev/null", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    if (c.config_file.empty()) {
      unsetenv("MIVRA_CONFIG_FILE");
    } else {
      setenv("MIVRA_CONFIG_FILE", c.config_file.c_str(), 1);
    }
    // The pipe to open if the call hangs: the home file itself in the first row, otherwise
    // pipe.yaml, which link.yaml also leads to.
    const std::string fifo = c.config_file.empty() ? HomeFile() : Path("pipe.yaml");
    testing::internal::CaptureStdout();
    const auto loaded = WithoutHanging([] { return Load(""); }, fifo);
    const auto saved = WithoutHanging([] { return config::Save("x", "g", "k", "e"); }, fifo);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().Message(), "read " + c.named + ": not a regular file");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), loaded.error().Message());
    // Nothing was written, and the lock is free for the next run.
    std::error_code ec;
    // status() looks at the file's type without opening it, so this check cannot block on the
    // pipe.
    EXPECT_EQ(std::filesystem::status(HomeFile(), ec).type(), std::filesystem::file_type::fifo);
    // With a wait of zero milliseconds, a lock still held by the refused save shows up here as a
    // failure.
    auto lock = platform::FileLock::Acquire(HomeFile() + ".lock", std::chrono::milliseconds(0));
    EXPECT_TRUE(lock.ok()) << lock.error().Message();
  }
  // A named pipe at ./mivra.yaml is skipped like a folder there: the home
  // file is read instead.
  unsetenv("MIVRA_CONFIG_FILE");
  // The home path is still a pipe from above and has to go before a regular file can be written
  // there; opening a pipe for writing blocks until somebody reads.
  std::filesystem::remove(HomeFile());
  Write("home/.mivra/mivra.yaml", "home:\n  game-id: h\n  build-key: k\n  endpoint: e\n");
  ASSERT_EQ(mkfifo(Path("work/mivra.yaml").c_str(), 0600), 0);
  const auto loaded = WithoutHanging([] { return Load(""); }, Path("work/mivra.yaml"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(loaded->GameId, "h");
}

TEST_F(Profiles, ProfileNamesOfAnyLengthReadBack) {
  // A YAML reader takes a key written the short way up to 1024 bytes with its
  // quotes; longer names are written as explicit keys.
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += e_acute;
  // The rows lie on both sides of the limit. It counts the bytes as written, so the two quotes
  // around an all-digit name lower its longest short form to 1022.
  const struct {
    std::string name;
    bool explicit_key;
  } cases[] = {
      {std::string(1024, 'n'), false},
      {std::string(1025, 'n'), true},
      {std::string(1022, '7'), false},  // quoted: 1024 bytes in all
      {std::string(1023, '7'), true},   // quoted: 1025
      {accented, true},                 // 600 characters, 1200 bytes
      {std::string(5000, 'n') + ": x", true},
      {std::string(100000, 'n'), true},
  };
  for (const auto& c : cases) {
    // Traces the length, as the name itself can be 100000 characters long.
    SCOPED_TRACE(c.name.size());
    std::filesystem::remove_all(Path("home/.mivra"));
    ASSERT_TRUE(config::Save(c.name, "g", "k", "e").ok());
    // The second save has to read the long key back and write it again, so the form checked below
    // has survived a rewrite.
    ASSERT_TRUE(config::Save("short", "g2", "k2", "e2").ok());
    const std::string text = test::ReadFileOrEmpty(HomeFile());
    // An explicit key begins its line with "? ". The long name can sort before or after "short",
    // so the mark is looked for both at the start of the file and after a line break.
    const bool explicit_key = text.rfind("? ", 0) == 0 || text.find("\n? ") != std::string::npos;
    EXPECT_EQ(explicit_key, c.explicit_key);
    auto loaded = Load(c.name);
    ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
    EXPECT_EQ(loaded->GameId, "g");
    EXPECT_EQ(loaded->Endpoint, "e");
    EXPECT_EQ(Load("short")->BuildKey, "k2");
  }
}

}  // namespace
}  // namespace mivra::core::config
