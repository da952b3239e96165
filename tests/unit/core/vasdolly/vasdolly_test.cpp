// The runner around the channel tool, with a stand-in "java" script on PATH
// that records how it was called (the real tool is exercised in
// channel_tool_test.cpp and the end-to-end tests).
#include "core/vasdolly/vasdolly.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::vasdolly {
namespace {
namespace fs = std::filesystem;
using test::ReadFileOrEmpty;
using test::ScopedEnv;
using ScopedCwd = test::ScopedWorkingDir;

// Splits at newlines and keeps empty lines in the middle, but a final newline adds no empty entry:
// "a\n\nb\n" gives "a", "" and "b". Without a final newline, the length passed to substr is huge
// and is cut to what is left of the text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Each test gets its own folder with a source APK, an output folder, a home and a temporary
// folder. Whatever the runner writes therefore lands where the test can look at it.
class VasDollyRunnerTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(Path("bin"));
    fs::create_directories(Path("tmp"));
    fs::create_directories(Path("out"));
    fs::create_directories(Path("home"));
    Write("build/app-release.apk", "plain apk bytes");
    // The test's bin comes first, so a script named java there hides a real one. The system
    // folders stay on PATH because the scripts call stat, cp and cat.
    env_.emplace(std::map<std::string, std::optional<std::string>>{
        {"TMPDIR", Path("tmp")}, {"PATH", Path("bin") + ":/usr/bin:/bin"}});
    auto v = NewVasDolly();
    ASSERT_TRUE(v.ok()) << v.error().Message();
    vasdolly_ = *v;
    // The kept jar goes under Home, so this must be set before a test runs the tool; otherwise the
    // jar store would be looked up outside the test's folder.
    vasdolly_.Home = Path("home");
  }
  void TearDown() override {
    // The environment is put back before the base class's teardown, the reverse of the order in
    // SetUp.
    env_.reset();
    TempDirTest::TearDown();
  }

  // Where the jar is kept between runs.
  std::string JarStore() const { return Path("home/.mivra/oss/vasdolly"); }

  // A "java" that records its arguments, the jar's mode and bytes and LC_ALL,
  // prints `stdout_text`, and exits with `status`.
  void StandInJava(const std::string& stdout_text = "", int status = 0) {
    // The text goes through a file that the script prints with cat, so it can hold quotes, "&" or
    // newlines without any shell quoting.
    Write("stdout.txt", stdout_text);
    // The jar is read as the second argument, which holds for calls that begin with "-jar <jar>";
    // a batch puts memory options first and needs another script. "${LC_ALL-unset}" tells a
    // variable that is not set from an empty one. The line on stderr is there to show up if that
    // stream were mixed into the output that is parsed. The copy is left as it is, so outputs stay
    // equal to the source.
    Write("bin/java",
          "#!/bin/sh\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
              Path("args.txt") +
              "'\n"
              "stat -c %a \"$2\" > '" +
              Path("jar-mode.txt") +
              "'\n"
              "cp \"$2\" '" +
              Path("seen.jar") +
              "'\n"
              "printf '%s' \"${LC_ALL-unset}\" > '" +
              Path("lc_all.txt") +
              "'\n"
              "cat '" +
              Path("stdout.txt") +
              "'\n"
              "echo 'noise on stderr' >&2\n"
              "exit " +
              std::to_string(status) + "\n");
    // The script needs its execute bit, or it would not be run as a command from PATH.
    fs::permissions(Path("bin/java"), fs::perms::owner_all);
  }

  // The script writes one argument per line and overwrites the file at each start, so this gives
  // the arguments of the last call. An argument with a newline in it would come back as two.
  std::vector<std::string> JavaArgs() const { return Lines(Read("args.txt")); }

  // Whether `path` is a temporary beside `destination` (same folder,
  // ".<name>.mivra-tmp-<random>"), which the tool stamps in place.
  static bool IsStagedBeside(const std::string& path, const std::string& destination) {
    // The paths are compared as text, without resolving links. For out/alpha_app-release.apk the
    // name has to begin with ".alpha_app-release.apk.mivra-tmp-" and go on with at least one more
    // character, the random part.
    const fs::path p(path), d(destination);
    const std::string prefix = "." + d.filename().string() + ".mivra-tmp-";
    const std::string name = p.filename().string();
    return p.parent_path() == d.parent_path() && name.starts_with(prefix) &&
           name.size() > prefix.size();
  }

  // Names in `folder` of temporaries left beside files.
  std::vector<std::string> StagedLeftovers(const std::string& folder) const {
    // The names come in the order the directory gives them, which is unspecified; a test that
    // expects several would have to sort them first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path(folder))) {
      if (e.path().filename().string().find(".mivra-tmp-") != std::string::npos) {
        names.push_back(e.path().filename().string());
      }
    }
    return names;
  }

  // TMPDIR points at this folder, so an empty one after a run means that no temporary jar was left
  // there.
  bool TempFolderEmpty() const { return fs::is_empty(Path("tmp")); }

  // Optional, so that the variables can be set once the test's folder exists and put back at a
  // chosen moment in TearDown.
  std::optional<ScopedEnv> env_;
  VasDolly vasdolly_;
};

// The two functions join their parts differently: the channel is "variant=<v>" with
// "&subvariant=<s>" added if there is a sub-variant, the file name is "<v>-<s>_" or "<v>_" before
// the source's last path component. A slash at the end of the source path does not make that
// component empty.
TEST(VasDollyNames, ChannelTextAndFileName) {
  struct Case {
    std::string variant, sub_variant, apk, channel, file_name;
  };
  const Case cases[] = {
      {"alpha", "", "build/app-release.apk", "variant=alpha", "alpha_app-release.apk"},
      {"alpha", "beta", "build/app-release.apk", "variant=alpha&subvariant=beta",
       "alpha-beta_app-release.apk"},
      {"alpha", "", "app.apk", "variant=alpha", "alpha_app.apk"},
      {"a,b c", "ü", "/abs/dir/game.apk", "variant=a,b c&subvariant=ü", "a,b c-ü_game.apk"},
      {"alpha", "", "dir/app.apk/", "variant=alpha", "alpha_app.apk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChannelText(c.variant, c.sub_variant), c.channel);
    EXPECT_EQ(VariantFileName(c.variant, c.sub_variant, c.apk), c.file_name);
  }
}

// A match needs "Channel: ", the text, ",len=" and a digit, all on one line; the first line that
// has them wins. The text may contain commas, which is why the length is looked for from the end
// of the line. No match and an empty channel both give an empty string.
TEST(VasDollyExtract, FindsTheChannelLine) {
  const VasDolly v;
  struct Case {
    std::string output, want;
  };
  const Case cases[] = {
      {"Channel: variant=alpha&subvariant=beta,len=29\n", "variant=alpha&subvariant=beta"},
      {"Channel: variant=alpha,len=13", "variant=alpha"},
      {"starting\nChannel: variant=a,len=9\nChannel: variant=b,len=9\n", "variant=a"},
      // Greedy within the line: the last ",len=<digit>" ends the text.
      {"Channel: variant=x,len=3,len=7\n", "variant=x,len=3"},
      {"Channel: a,b,len=3\r\n", "a,b"},
      {"Channel: ,len=0\n", ""},
      {"Channel: variant=a,len=\n", ""},
      {"Channel: variant=a\n,len=5\n", ""},
      {"no channel here\n", ""},
      {"", ""},
      // A line without a length does not stop a later line from matching.
      {"Channel: broken\nChannel: variant=c,len=9\n", "variant=c"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.ExtractVariant(c.output), c.want) << c.output;
}

// A jar is a ZIP archive, whose first entry starts with these four bytes. ZIP stores entry names
// uncompressed, so the main class can be found by a plain search through the bytes.
TEST(VasDollyJar, TheEmbeddedJarIsTheChannelTool) {
  auto v = NewVasDolly();
  ASSERT_TRUE(v.ok()) << v.error().Message();
  // Checked with ASSERT so that an empty or cut-off jar ends the test here, before its contents
  // are looked at.
  ASSERT_GT(v->Jar.size(), 1000u);
  EXPECT_EQ(v->Jar.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(v->Jar.find("com/tencent/vasdolly/command/Main.class"), std::string::npos);
}

TEST_F(VasDollyRunnerTest, GenRunsPutWithTheChannelAndPrintsTheDestination) {
  StandInJava("Channel: ignored,len=7\n");
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Gen({"alpha", "beta", Path("build/app-release.apk"), Path("out")});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();

  const std::string destination = Path("out/alpha-beta_app-release.apk");
  // The line names the final path, although the tool was given a temporary one.
  EXPECT_EQ(out, "finished to gen new apk, filepath=" + destination + "\n");
  const auto args = JavaArgs();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "-jar");
  // The jar kept in the user's mivra folder, named by its content.
  EXPECT_EQ(fs::path(args[1]).parent_path(), fs::path(JarStore()));
  EXPECT_TRUE(fs::path(args[1]).filename().string().starts_with("VasDolly-"));
  EXPECT_TRUE(fs::path(args[1]).filename().string().ends_with(".jar"));
  // Everything between the jar and the last argument has to match exactly. The last one holds a
  // random part and is checked by its form below.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end() - 1),
            (std::vector<std::string>{"put", "-c", "variant=alpha&subvariant=beta",
                                      Path("build/app-release.apk")}));
  EXPECT_TRUE(IsStagedBeside(args[6], destination)) << args[6];
  // Mode and bytes were recorded by the script while it ran, so they describe the jar as java
  // found it and not as it was after the call.
  EXPECT_EQ(Read("jar-mode.txt"), "600\n");
  EXPECT_EQ(Read("seen.jar"), vasdolly_.Jar);
  EXPECT_EQ(ReadFileOrEmpty(destination), "plain apk bytes");
  EXPECT_TRUE(TempFolderEmpty());
  EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
}

// Whitespace is removed at the ends only: " be ta\t" keeps its inner space. The same trimmed text
// has to reach both the channel and the file name, or the two would disagree about the variant.
TEST_F(VasDollyRunnerTest, GenTrimsSurroundingWhitespaceOffTheChannelAndTheFileName) {
  const struct {
    std::string variant, sub_variant, channel, file;
  } cases[] = {
      {" alpha", "beta ", "variant=alpha&subvariant=beta", "alpha-beta_app-release.apk"},
      {"\talpha\r\n", " be ta\t", "variant=alpha&subvariant=be ta", "alpha-be ta_app-release.apk"},
      // A sub-variant of spaces alone is no sub-variant.
      {"alpha", "   ", "variant=alpha", "alpha_app-release.apk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    StandInJava();
    testing::internal::CaptureStdout();
    const Status st =
        vasdolly_.Gen({c.variant, c.sub_variant, Path("build/app-release.apk"), Path("out")});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_EQ(out, "finished to gen new apk, filepath=" + Path("out/" + c.file) + "\n");
    const auto args = JavaArgs();
    ASSERT_EQ(args.size(), 7u);
    // Index 4 is the channel: the arguments are -jar, the jar, put, -c, the channel, the source
    // and the copy.
    EXPECT_EQ(args[4], c.channel);
    EXPECT_TRUE(IsStagedBeside(args[6], Path("out/" + c.file))) << args[6];
  }
}

// An empty output folder stands for the current directory, and the path printed is then absolute.
// The relative source works because java is started in that same directory.
TEST_F(VasDollyRunnerTest, GenWithoutOutputWritesIntoTheCurrentDirectory) {
  StandInJava();
  test::ScopedWorkingDir cwd(Path("out"));
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Gen({"alpha", "", "../build/app-release.apk", ""});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // The working directory is reported with links resolved, while the test's folder may be reached
  // through one, so the expected path is made canonical too.
  const std::string destination = fs::canonical(Path("out")).string() + "/alpha_app-release.apk";
  EXPECT_EQ(out, "finished to gen new apk, filepath=" + destination + "\n");
  const auto args = JavaArgs();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[4], "variant=alpha");
  EXPECT_EQ(args[5], "../build/app-release.apk");  // the source path as given
  EXPECT_TRUE(IsStagedBeside(args[6], destination)) << args[6];
  EXPECT_EQ(ReadFileOrEmpty(destination), "plain apk bytes");
}

// "out/./" has to be printed as "out/", with neither the dot nor a doubled slash left in the path.
TEST_F(VasDollyRunnerTest, GenOutputFolderIsJoinedCleanly) {
  StandInJava();
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("out/./")});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(out, "finished to gen new apk, filepath=" + Path("out/alpha_app-release.apk") + "\n");
}

// The old file is much longer than the 15 bytes of the source. If it were written over without
// being cut or replaced, the rest of the x's would still follow.
TEST_F(VasDollyRunnerTest, GenReplacesAnExistingDestination) {
  StandInJava();
  Write("out/alpha_app-release.apk", std::string(100000, 'x'));
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("out")});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(Read("out/alpha_app-release.apk"), "plain apk bytes");
}

// The tool's exit status becomes the error as it is, with no text around it, and no finished line
// is printed. The output still exists, as a copy without a channel.
TEST_F(VasDollyRunnerTest, GenGivesBackTheToolsExitStatusAndKeepsThePlainCopy) {
  StandInJava("", 3);
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("out")});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Read("out/alpha_app-release.apk"), "plain apk bytes");
  EXPECT_TRUE(TempFolderEmpty());
}

// Stand-ins for the channel tool's stamp of its last argument (the copy),
// each recording what it saw: the copy's bytes and whether the destination
// name existed while it ran.
class StagedStampTest : public VasDollyRunnerTest {
 protected:
  // "for last; do :; done" walks through the arguments and leaves the final one in $last, the copy
  // to be stamped. The observations are written before the stamp commands run, so they survive a
  // command that deletes the copy or kills the script. The test for the destination follows links,
  // so a dangling link counts as not there.
  void StandInStamp(const std::string& stamp_commands) {
    Write("bin/java", "#!/bin/sh\nfor last; do :; done\ncp \"$last\" '" + Path("seen.apk") +
                          "'\nprintf '%s' \"$last\" > '" + Path("staged-name.txt") +
                          "'\nif [ -e '" + Destination() +
                          "' ]; then echo yes; else echo no; fi > '" +
                          Path("destination-seen.txt") + "'\n" + stamp_commands);
    fs::permissions(Path("bin/java"), fs::perms::owner_all);
  }
  std::string Destination() const { return Path("out/alpha_app-release.apk"); }
  // Keeps what was printed in printed_ and gives back the status, so that a test can check both
  // after a failure. Capturing ends before the return, which leaves stdout free for the next call.
  Status Gen() {
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("out")});
    printed_ = testing::internal::GetCapturedStdout();
    return st;
  }
  std::string printed_;
};

// Pins the order of steps: copy the source to a temporary, stamp that, then give it the output's
// name. Anyone who looks at the output name during the stamp finds nothing there, not a
// half-written APK.
TEST_F(StagedStampTest, TheStampedCopyTakesTheDestinationsNameOnlyWhenDone) {
  StandInStamp("printf '+channel' >> \"$last\"\n");
  const Status st = Gen();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(Read("seen.apk"), "plain apk bytes");   // the tool got a plain copy ...
  EXPECT_EQ(Read("destination-seen.txt"), "no\n");  // ... under another name
  EXPECT_TRUE(IsStagedBeside(Read("staged-name.txt"), Destination()));
  EXPECT_EQ(ReadFileOrEmpty(Destination()), "plain apk bytes+channel");
  EXPECT_EQ(printed_, "finished to gen new apk, filepath=" + Destination() + "\n");
  EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
  // The stamp works in place, so the source's bytes show that it was a copy that was stamped.
  EXPECT_EQ(Read("build/app-release.apk"), "plain apk bytes");
}

// The three cases leave the temporary cut to "plain" (5 of 15 bytes), grown by a partial tail, or
// gone. None of these may become the output, so the output has to be a whole plain copy again,
// whatever the temporary looks like. The script that kills itself is reported by signal, as it has
// no exit status.
TEST_F(StagedStampTest, AFailedOrKilledStampLeavesThePlainCopyUnderTheName) {
  // The tool may have cut the copy's tail before it failed or was killed.
  struct Case {
    std::string stamp, error;
  };
  const Case cases[] = {
      {"truncate -s 5 \"$last\"\nexit 1\n", "exit status 1"},
      {"printf 'half a tail' >> \"$last\"\nkill -KILL $$\n", "signal: killed"},
      {"rm \"$last\"\nexit 2\n", "exit status 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Written anew for each case, so that the check of the output shows that this failed run
    // replaced the older file.
    Write("out/alpha_app-release.apk", "an older apk");
    StandInStamp(c.stamp);
    const Status st = Gen();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.error);
    EXPECT_EQ(printed_, "");
    EXPECT_EQ(ReadFileOrEmpty(Destination()), "plain apk bytes");
    EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// The link may lead to a foreign file, to the source or to nothing. Opening the output name for
// writing would follow it and change the first two or create the third; moving a finished file
// onto the name replaces the link itself.
TEST_F(StagedStampTest, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
  Write("elsewhere/victim.apk", "someone else's file");
  StandInStamp("printf '+channel' >> \"$last\"\n");
  for (const std::string& link_target :
       {Path("elsewhere/victim.apk"), Path("build/app-release.apk"), Path("elsewhere/dangling")}) {
    SCOPED_TRACE(link_target);
    // Removes the link and not its target. On the first pass there is nothing to remove, which
    // fs::remove reports by its result and not as an error.
    fs::remove(Destination());
    fs::create_symlink(link_target, Destination());
    const Status st = Gen();
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_FALSE(fs::is_symlink(Destination()));
    EXPECT_EQ(ReadFileOrEmpty(Destination()), "plain apk bytes+channel");
    EXPECT_EQ(Read("elsewhere/victim.apk"), "someone else's file");
    EXPECT_EQ(Read("build/app-release.apk"), "plain apk bytes");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(Path("elsewhere/dangling")));
  }
  // A second name of the source there: that name is replaced, the source stays.
  fs::remove(Destination());
  // Both names now stand for one file. Cutting the output in place would empty the source before
  // it could be copied.
  fs::create_hard_link(Path("build/app-release.apk"), Destination());
  const Status st = Gen();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(ReadFileOrEmpty(Destination()), "plain apk bytes+channel");
  EXPECT_EQ(Read("build/app-release.apk"), "plain apk bytes");
}

TEST_F(StagedStampTest, AFolderAtTheDestinationIsRefusedBeforeJava) {
  fs::create_directories(Destination());
  StandInStamp("exit 0\n");
  const Status st = Gen();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to create destination file " + Destination() + ": open " +
                                      Destination() + ": is a directory");
  // The script writes this file first of all, so its absence shows that java was not started.
  EXPECT_FALSE(Exists("seen.apk"));
  EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
}

// The copy goes to a temporary name first, but the message has to give the path the user knows.
// The folder is not created on the user's behalf.
TEST_F(VasDollyRunnerTest, GenFailsBeforeJavaWhenTheOutputFolderIsMissing) {
  StandInJava();
  const std::string destination = Path("missing/alpha_app-release.apk");
  const Status st = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("missing")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to create destination file " + destination + ": open " +
                                      destination + ": no such file or directory");
  // The kind of the error has to survive the text put in front of it, so that callers can test for
  // it without reading the message.
  EXPECT_TRUE(st.error().IsNotFound());
  EXPECT_FALSE(Exists("args.txt"));
  EXPECT_TRUE(TempFolderEmpty());
}

// "&" and "=" build the channel text: "x&subvariant=y" would give
// "variant=alpha&subvariant=x&subvariant=y", a second sub-variant. A slash would take the file
// name out of the output folder. The offending value is shown quoted and escaped, so a newline
// cannot break the message in two.
TEST_F(VasDollyRunnerTest, GenRefusesVariantsThatBreakTheChannelOrTheFileName) {
  StandInJava();
  struct Case {
    std::string variant, sub_variant, what, shown;
  };
  const Case cases[] = {
      {"a&b", "", "variant", "\"a&b\""},
      {"a=b", "", "variant", "\"a=b\""},
      {"../a", "", "variant", "\"../a\""},
      {"a\\b", "", "variant", "\"a\\\\b\""},
      {"a\nb", "", "variant", "\"a\\nb\""},
      {"alpha", "x&subvariant=y", "sub-variant", "\"x&subvariant=y\""},
  };
  for (const auto& c : cases) {
    const Status st =
        vasdolly_.Gen({c.variant, c.sub_variant, Path("build/app-release.apk"), Path("out")});
    ASSERT_FALSE(st.ok()) << c.variant;
    EXPECT_EQ(st.error().Message(),
              "invalid " + c.what + " " + c.shown +
                  ": it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters");
  }
  // The checks come before any copy, so not even a plain APK may be there after the refusals.
  EXPECT_TRUE(fs::is_empty(Path("out")));
  EXPECT_FALSE(Exists("args.txt"));
  EXPECT_TRUE(TempFolderEmpty());
}

// Both commands share the same reason, but Get puts its own words in front and Gen passes it on
// alone. No script is written here, so bin has nothing to offer as java.
TEST_F(VasDollyRunnerTest, GenAndGetReportAMissingJava) {
  const ScopedEnv no_java({{"PATH", Path("bin")}});  // an empty folder
  const std::string want = "cannot run \"java\": not found on PATH";
  const Status gen = vasdolly_.Gen({"alpha", "", Path("build/app-release.apk"), Path("out")});
  ASSERT_FALSE(gen.ok());
  EXPECT_EQ(gen.error().Message(), want);
  const Status get = vasdolly_.Get(Path("build/app-release.apk"));
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().Message(), "failed to run command: " + want);
  EXPECT_TRUE(TempFolderEmpty());
}

// The channel is cut at every "&" and each piece gets its own line. The doubled "&" has an empty
// piece in the middle, which prints as an empty line. Other output of the tool, here "loading", is
// dropped.
TEST_F(VasDollyRunnerTest, GetPrintsEachPieceOfTheChannel) {
  StandInJava("loading\nChannel: variant=alpha&&subvariant=beta,len=30\n");
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Get("some.apk");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(out, "variant=alpha\n\nsubvariant=beta\n");
  const auto args = JavaArgs();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], "-jar");
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"get", "-c", "some.apk"}));
  EXPECT_TRUE(TempFolderEmpty());
}

// An APK without a channel is a normal answer and not a failure. Splitting the empty text must not
// print one empty line either.
TEST_F(VasDollyRunnerTest, GetPrintsNothingWithoutAChannel) {
  for (const std::string tool_output : {"Channel: ,len=0\n", ""}) {
    StandInJava(tool_output);
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.Get("some.apk");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(st.ok());
  }
}

TEST_F(VasDollyRunnerTest, GetWrapsTheToolsFailure) {
  StandInJava("Channel: variant=a,len=9\n", 2);
  testing::internal::CaptureStdout();
  const Status st = vasdolly_.Get("some.apk");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to run command: exit status 2");
  // The original error stays reachable below the added words, for callers that need the reason
  // alone.
  ASSERT_TRUE(st.error().Cause().has_value());
  EXPECT_EQ(st.error().Cause()->Message(), "exit status 2");
  EXPECT_TRUE(TempFolderEmpty());
}

// Java decodes its arguments by the locale, so under plain C a variant such as "ü" would not
// arrive intact. The runner therefore sets LC_ALL for java when the current locale is not UTF-8.
TEST_F(VasDollyRunnerTest, JavaRunsUnderAUtf8LocaleWhenOursIsPlainC) {
  // Built just to see whether the system has this locale, and freed at once. Without it the
  // expectations below could not hold, so the test fails with a clear reason.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) GTEST_FAIL() << "this system has no C.UTF-8 locale";
  freelocale(utf8);
  StandInJava("Channel: x,len=1\n");
  {
    // With all three variables gone, the character type falls back to plain C. LC_ALL outranks
    // LC_CTYPE, which outranks LANG.
    const ScopedEnv plain(
        {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(vasdolly_.Get("some.apk").ok());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Read("lc_all.txt"), "C.UTF-8");
    EXPECT_EQ(std::getenv("LC_ALL"), nullptr);  // restored
  }
  {
    // LANG alone is enough to name a UTF-8 locale. Setting LC_ALL here as well would override
    // choices the user made.
    const ScopedEnv utf8_lang({{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(vasdolly_.Get("some.apk").ok());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Read("lc_all.txt"), "unset");  // already UTF-8: left alone
  }
}

// The jar exists for the length of the action and must go away both when the action succeeds and
// when it fails.
TEST_F(VasDollyRunnerTest, TempJarIsRemovedWhateverTheActionGivesBack) {
  std::string seen;
  const Status ok = vasdolly_.withTempJarFile([&](const std::string& jar) -> Status {
    // Kept outside the action, as the path is needed afterwards to see that the file is gone.
    seen = jar;
    EXPECT_EQ(ReadFileOrEmpty(jar), vasdolly_.Jar);
    EXPECT_EQ(test::FileMode(jar), 0600);
    return Ok();
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(fs::exists(seen));

  const Error failure("action failed");
  std::string first;
  const Status failed = vasdolly_.withTempJarFile([&](const std::string& jar) -> Status {
    first = jar;
    return failure;
  });
  ASSERT_FALSE(failed.ok());
  // The action's own error has to be found in the one given back, so a failure in there is not
  // hidden by the clean-up.
  EXPECT_TRUE(failed.error().Wraps(failure));
  EXPECT_NE(first, seen);  // a new name each run
  EXPECT_TRUE(TempFolderEmpty());
}

// This setting lies on top of the fixture's TMPDIR and ends with the test. Without a jar there is
// nothing to run, so the action must not be called.
TEST_F(VasDollyRunnerTest, TempJarCreationErrorIsTheSystemError) {
  const ScopedEnv tmp({{"TMPDIR", Path("no-such-folder")}});
  bool ran = false;
  const Status st = vasdolly_.withTempJarFile([&](const std::string&) -> Status {
    ran = true;
    return Ok();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(st.error().IsNotFound());
  // The name goes on with a random part, so just its beginning can be compared.
  EXPECT_TRUE(st.error().Message().starts_with("open " + Path("no-such-folder") + "/VasDolly."))
      << st.error().Message();
}

// The jar java runs is kept in the user's mivra folder, one file per
// content, so that a killed run leaves nothing and no run writes it again.
TEST_F(VasDollyRunnerTest, TheJarIsKeptOnceAndCheckedBeforeEveryRun) {
  // This script also copies the jar it was given to seen.jar, which is how the checks below know
  // what java would have run.
  StandInJava("Channel: variant=a,len=9\n");
  // Gives back the jar path that java received in this very run, since the script overwrites
  // args.txt each time. at(1) throws if java got fewer arguments, where plain indexing would read
  // past the end.
  auto run = [&] {
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.Get("some.apk");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(st.ok()) << st.error().Message();
    return JavaArgs().at(1);
  };
  const std::string jar = run();
  EXPECT_EQ(fs::path(jar).parent_path(), fs::path(JarStore()));
  EXPECT_EQ(ReadFileOrEmpty(jar), vasdolly_.Jar);
  EXPECT_EQ(test::FileMode(jar), 0600);
  // The inode and the modification time are noted together: a replaced file would have another
  // inode, a file rewritten in place another time.
  struct stat first {};
  ASSERT_EQ(stat(jar.c_str(), &first), 0);

  // Used as it is by the next run.
  EXPECT_EQ(run(), jar);
  struct stat again {};
  ASSERT_EQ(stat(jar.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

  // Anything else under its name is replaced before java runs: changed
  // bytes, a file others may write, a link to another file.
  Write("elsewhere.jar", "someone else's code");
  // Each case spoils one property the runner has to check: the bytes, the length, the mode, and
  // whether the name is a plain file. In the third case the bytes are still right, but a file that
  // others may write could be changed after the check.
  const struct {
    std::string what;
    std::function<void()> spoil;
  } cases[] = {
      {"changed bytes", [&] { test::WriteFileOrDie(jar, "PK but not the tool"); }},
      {"cut short", [&] { fs::resize_file(jar, vasdolly_.Jar.size() / 2); }},
      {"writable by others", [&] { fs::permissions(jar, fs::perms(0666)); }},
      {"a link to another file",
       [&] {
         fs::remove(jar);
         fs::create_symlink(Path("elsewhere.jar"), jar);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a good jar, as the run before it has put the file right again.
    c.spoil();
    EXPECT_EQ(run(), jar);
    EXPECT_EQ(Read("seen.jar"), vasdolly_.Jar);
    // The link itself has to be gone. Its target must not be opened for writing, which the check
    // of elsewhere.jar after the loop confirms.
    EXPECT_FALSE(fs::is_symlink(jar));
    EXPECT_EQ(test::FileMode(jar), 0600);
  }
  EXPECT_EQ(Read("elsewhere.jar"), "someone else's code");

  // The copy of another version goes once this one is written.
  Write("home/.mivra/oss/vasdolly/VasDolly-0000000000000000.jar", "an older tool");
  // An intact jar would be used without writing. Removing it makes the next run write one, and
  // that is the moment when older copies are cleared away.
  fs::remove(jar);
  EXPECT_EQ(run(), jar);
  // The listing has to hold the one jar, which also shows that no temporary was left in the store.
  EXPECT_EQ(test::ListDir(JarStore()), std::vector<std::string>{fs::path(jar).filename()});
  EXPECT_TRUE(TempFolderEmpty());
}

// The kept jar saves work but is not needed to run: when the store cannot be used, the command
// still succeeds with a jar in the temporary folder, removed afterwards.
TEST_F(VasDollyRunnerTest, WithoutAUsableMivraFolderTheJarIsATemporaryCopy) {
  StandInJava("Channel: variant=a,len=9\n");
  fs::create_directories(JarStore());
  // The mode is set separately because the umask would take bits away when the folder is created.
  fs::permissions(JarStore(), fs::perms(0777));  // others could swap the jar
  const struct {
    std::string what;
    std::optional<std::string> home;
  } cases[] = {
      {"a folder others may write to", Path("home")},
      {"a home folder that does not exist", Path("no-such-home")},
      {"no home folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Home holds either a path or an error, so the case without a value is the same as a home
    // folder that could not be found.
    vasdolly_.Home = c.home ? Result<std::string>(*c.home) : Error("no home folder");
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.Get("some.apk");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "variant=a\n");
    ASSERT_TRUE(st.ok()) << st.error().Message();
    const std::string jar = JavaArgs().at(1);
    EXPECT_EQ(fs::path(jar).parent_path(), fs::path(Path("tmp")));
    // A temporary jar has a dot after "VasDolly" where a kept one has a dash, so the two kinds
    // cannot be mistaken for each other.
    EXPECT_TRUE(fs::path(jar).filename().string().starts_with("VasDolly."));
    EXPECT_EQ(Read("seen.jar"), vasdolly_.Jar);
    EXPECT_TRUE(TempFolderEmpty());
  }
  // Nothing may be written to a folder that others can change, nor may a home folder be made up
  // where there is none.
  EXPECT_TRUE(fs::is_empty(JarStore()));
  EXPECT_FALSE(Exists("no-such-home"));
}

// Without java the copy is still the plain copy of the source: it takes
// the output's name as it is, and the source is opened once (inotify counts
// the opens; checking its size only looks at it).
TEST_F(VasDollyRunnerTest, WhenJavaNeverStartedTheSourceIsCopiedOnce) {
  const ScopedEnv no_java({{"PATH", Path("bin")}});  // an empty folder
  const std::string source = Path("build/app-release.apk");
  // Non-blocking, so that the loop below ends once all events are read; a blocking read would wait
  // for more for ever.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after SetUp has written the source, so that write is not counted.
  ASSERT_GE(inotify_add_watch(watch, source.c_str(), IN_OPEN), 0);
  const Status st = vasdolly_.Gen({"alpha", "", source, Path("out")});
  size_t opens = 0;
  // The buffer is read as inotify_event records and has to be aligned like them; a plain char
  // array gives no such promise.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->mask & IN_OPEN) ++opens;
      // Records differ in length: each is followed by e->len bytes of name. Stepping by the size
      // of the struct alone would land inside a name if there were one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // Closed before the assertions, as a failing ASSERT leaves the test at once and would skip it.
  close(watch);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "cannot run \"java\": not found on PATH");
  // A stamp that ran and failed may have spoiled its copy, so the source is read again for it.
  // Here nothing has touched the copy, and a second read would be wasted.
  EXPECT_EQ(opens, 1u);
  EXPECT_EQ(Read("out/alpha_app-release.apk"), "plain apk bytes");
  EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
}

// A stand-in for the channel tool's batch: for each "put -c <channel>
// <source> <copy>" it appends "+<channel>" to the copy and reports "ok", or
// reports an error for a channel holding FAIL and skips the rest, as the
// tool does with --stop-after-failure. Each start adds a line to starts.txt;
// the arguments of the last one are in args.txt.
class BatchTest : public VasDollyRunnerTest {
 protected:
  // The commands in "extra" run before the arguments are looked at, so an "exit" there ends the
  // tool before any stamp. Java's own options are skipped up to "batch", then the options of the
  // batch. After that, five arguments make one APK, and its result is a line with its number from
  // 1, a tab and "ok", "error" or "skipped". The printf format writes two backslashes, the escaped
  // form of one.
  void StandInBatch(const std::string& extra = "") {
    Write("bin/java", R"(#!/bin/bash
echo start >> ')" + Path("starts.txt") +
                          R"('
printf '%s\n' "$@" > ')" + Path("args.txt") +
                          R"('
)" + extra + R"(
while [ $# -gt 0 ] && [ "$1" != batch ]; do shift; done
shift
while [ "${1:-}" = -j ] || [ "${1:-}" = --stop-after-failure ]; do
  if [ "$1" = -j ]; then shift 2; else shift; fi
done
n=0; failed=0
while [ $# -ge 5 ]; do
  n=$((n + 1)); channel=$3; copy=$5; shift 5
  if [ $failed = 1 ]; then printf '%d\tskipped\n' $n; continue; fi
  case "$channel" in
    *FAIL*) printf '%d\terror\tcannot stamp %s in place: no way \\\\ back\n' $n "$copy"; failed=1 ;;
    *) printf '+%s' "$channel" >> "$copy"; printf '%d\tok\n' $n ;;
  esac
done
)");
    fs::permissions(Path("bin/java"), fs::perms::owner_all);
  }

  // Writes the variants file anew and runs the batch on it, leaving the printed text in printed_.
  // An empty template gives the default names.
  Status GenBatch(const std::string& variants, const std::string& name_template = "") {
    Write("variants.txt", variants);
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.GenBatch(
        {Path("variants.txt"), Path("build/app-release.apk"), Path("out"), name_template});
    printed_ = testing::internal::GetCapturedStdout();
    return st;
  }

  std::string Finished(const std::string& name) const {
    return "finished to gen new apk, filepath=" + Path("out/" + name) + "\n";
  }
  // Starts are appended to the file, one line each, so this is the total over the whole test.
  size_t Starts() const { return Lines(Read("starts.txt")).size(); }

  std::string printed_;
};

// The file has CRLF ends, a comment and a blank line, none of which may become an output or shift
// the order. Three variants must cost a single start of java.
TEST_F(BatchTest, EveryLineIsStampedWithOneStartOfJavaAndPrintedInOrder) {
  StandInBatch();
  const Status st = GenBatch("# spring campaign\r\nalpha\r\n\r\nbeta\tspring\r\ngamma\r\n");
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(printed_, Finished("alpha_app-release.apk") + Finished("beta-spring_app-release.apk") +
                          Finished("gamma_app-release.apk"));
  EXPECT_EQ(Read("out/alpha_app-release.apk"), "plain apk bytes+variant=alpha");
  EXPECT_EQ(Read("out/beta-spring_app-release.apk"),
            "plain apk bytes+variant=beta&subvariant=spring");
  EXPECT_EQ(Read("out/gamma_app-release.apk"), "plain apk bytes+variant=gamma");
  EXPECT_EQ(Starts(), 1u);

  // java [memory options] -jar <jar> batch -j 0 --stop-after-failure, then
  // each line's put on a temporary beside its output.
  const auto args = JavaArgs();
  // The jar is searched for because memory options come before it. The rest of the checks count
  // from this position.
  const auto jar_at = std::find(args.begin(), args.end(), "-jar");
  ASSERT_NE(jar_at, args.end());
  EXPECT_EQ(std::vector<std::string>(args.begin(), jar_at),
            (std::vector<std::string>{"-XX:+UseSerialGC", "-Xmx32m"}));
  EXPECT_EQ(fs::path(*(jar_at + 1)).parent_path(), fs::path(JarStore()));
  const std::vector<std::string> rest(jar_at + 2, args.end());
  // Four arguments for the batch and five for each of three APKs make 19.
  ASSERT_EQ(rest.size(), 4u + 3 * 5);
  EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + 4),
            (std::vector<std::string>{"batch", "-j", "0", "--stop-after-failure"}));
  const std::string channels[] = {"variant=alpha", "variant=beta&subvariant=spring",
                                  "variant=gamma"};
  const std::string names[] = {"alpha_app-release.apk", "beta-spring_app-release.apk",
                               "gamma_app-release.apk"};
  for (size_t i = 0; i < 3; ++i) {
    // The put of line i starts at 4 + 5 * i, so the last one takes places 14 to 18. Its fifth
    // argument has a random part and is checked by its form.
    const auto put = rest.begin() + 4 + static_cast<std::ptrdiff_t>(5 * i);
    EXPECT_EQ(std::vector<std::string>(put, put + 4),
              (std::vector<std::string>{"put", "-c", channels[i], Path("build/app-release.apk")}));
    EXPECT_TRUE(IsStagedBeside(*(put + 4), Path("out/" + names[i]))) << *(put + 4);
  }
  EXPECT_EQ(StagedLeftovers("out"), std::vector<std::string>{});
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BatchTest, AFailedLineKeepsTheOutputsBeforeItAndNothingAfter) {
  StandInBatch();
  Write("out/gamma_app-release.apk", "an older gamma");
  const Status st = GenBatch("alpha\nbeta\n\ngamma\tFAIL\ndelta\n");
  ASSERT_FALSE(st.ok());
  // The tool's reason, with the output's name for the temporary it stamped.
  EXPECT_EQ(st.error().Message(), Path("variants.txt") + ":4: failed to stamp " +
                                      Path("out/gamma-FAIL_app-release.apk") + ": cannot stamp " +
                                      Path("out/gamma-FAIL_app-release.apk") +
                                      " in place: no way \\ back");
  EXPECT_EQ(printed_, Finished("alpha_app-release.apk") + Finished("beta_app-release.apk"));
  EXPECT_EQ(Read("out/alpha_app-release.apk"), "plain apk bytes+variant=alpha");
  EXPECT_EQ(Read("out/beta_app-release.apk"), "plain apk bytes+variant=beta");
  // Neither gamma-FAIL nor delta is listed. A batch does not leave a plain copy for a failed line,
  // unlike Gen for its single APK.
  EXPECT_EQ(test::ListDir(Path("out")),
            (std::vector<std::string>{"alpha_app-release.apk", "beta_app-release.apk",
                                      "gamma_app-release.apk"}));
  EXPECT_EQ(Read("out/gamma_app-release.apk"), "an older gamma");
}

TEST_F(BatchTest, AToolThatFailsAsAWholeLeavesNoOutput) {
  const struct {
    std::string extra, error;
  } cases[] = {
      {"exit 3", ":1: exit status 3"},
      {"kill -KILL $$", ":1: signal: killed"},
      {"echo '1	ok'; exit 0", ":1: the channel tool gave 1 results for 2 APKs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    StandInBatch(c.extra);
    const Status st = GenBatch("alpha\nbeta\n");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), Path("variants.txt") + c.error);
    EXPECT_EQ(printed_, "");
    EXPECT_TRUE(fs::is_empty(Path("out")));
  }
}

// A batch should fail before it has done half its work, so names, folders and the source are
// checked for all lines first. The folder made here has the default output name of beta, which the
// fourth case runs into.
TEST_F(BatchTest, EverythingIsCheckedBeforeTheFirstCopy) {
  StandInBatch();
  Write("out/keep.apk", "kept");
  fs::create_directories(Path("out/beta_app-release.apk"));
  const std::string file = Path("variants.txt");
  const struct {
    std::string variants, name_template, error;
  } cases[] = {
      {"alpha\nbeta\nAlpha\n", "{variant}.apk",
       file + ":3: the output name \"Alpha.apk\" is also that of line 1"},
      {"alpha\nbeta\n", "game.apk",
       file + ":2: the output name \"game.apk\" is also that of line 1"},
      {"alpha\n", "../{variant}.apk",
       file + ":1: invalid output name \"../alpha.apk\": it must be a single file name in the "
              "output folder"},
      {"alpha\nbeta\n", "",
       file + ":2: failed to create destination file " + Path("out/beta_app-release.apk") +
           ": open " + Path("out/beta_app-release.apk") + ": is a directory"},
      {"alpha\n", "{base}",
       file + ":1: the output " + Path("build/app-release.apk") + " is the source APK itself"},
      {"alpha\n", "{variant",
       "invalid --name-template \"{variant\": a brace that is not part of "
       "a placeholder ({variant}, {subvariant}, {base}, {basename})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variants + " " + c.name_template);
    Write("variants.txt", c.variants);
    // With {base} the output has the source's own file name, so in the source's folder it would be
    // the source itself.
    const std::string output =
        c.name_template == "{base}" ? Path("build") : Path("out");  // beside the source
    testing::internal::CaptureStdout();
    const Status st = vasdolly_.GenBatch(
        {Path("variants.txt"), Path("build/app-release.apk"), output, c.name_template});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.error);
    // This file appears with the first start of java, so its absence shows that the checks came
    // first.
    EXPECT_FALSE(Exists("starts.txt"));
    EXPECT_EQ(test::ListDir(Path("out")),
              (std::vector<std::string>{"beta_app-release.apk", "keep.apk"}));
    EXPECT_EQ(Read("build/app-release.apk"), "plain apk bytes");
  }
  // A variants file that cannot be read, or a source that is not there.
  Status st =
      vasdolly_.GenBatch({Path("missing.txt"), Path("build/app-release.apk"), Path("out"), ""});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to read variants file " + Path("missing.txt") +
                                      ": open " + Path("missing.txt") +
                                      ": no such file or directory");
  Write("variants.txt", "alpha\n");
  // The variants file is a good one now, so the missing source is what stops the batch.
  st = vasdolly_.GenBatch({Path("variants.txt"), Path("build/missing.apk"), Path("out"), ""});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "not exist apk file " + Path("build/missing.apk") + ": stat " +
                                      Path("build/missing.apk") + ": no such file or directory");
  EXPECT_TRUE(st.error().IsNotFound());
  // Without java nothing is copied either.
  const ScopedEnv no_java({{"PATH", Path("empty")}});
  st = vasdolly_.GenBatch({Path("variants.txt"), Path("build/app-release.apk"), Path("out"), ""});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "cannot run \"java\": not found on PATH");
  // Gen leaves a plain copy when java is missing; a batch does not.
  EXPECT_EQ(test::ListDir(Path("out")),
            (std::vector<std::string>{"beta_app-release.apk", "keep.apk"}));
  EXPECT_TRUE(TempFolderEmpty());
}

// Thousands of lines do not fit one command line of java: they are stamped
// a command line's worth at a time, still in order.
TEST_F(BatchTest, LinesBeyondOneCommandLineGoToAnotherStartOfJava) {
  // Counts the puts and reports each as ok without touching the copies, which keeps thousands of
  // lines quick. Numbers start from 1 at every start of java, so the runner has to match them to
  // the lines of that start and not of the file.
  Write("bin/java", R"(#!/bin/bash
echo start >> ')" + Path("starts.txt") +
                        R"('
while [ $# -gt 0 ] && [ "$1" != batch ]; do shift; done
n=0
for a in "$@"; do [ "$a" = put ] && n=$((n + 1)); done
for ((i = 1; i <= n; i++)); do printf '%d\tok\n' $i; done
)");
  fs::permissions(Path("bin/java"), fs::perms::owner_all);
  // Long names make few lines fill a command line; the outputs go to a
  // memory-backed folder where there is one, as each is flushed into place.
  std::string out = Path("out");
  if (fs::is_directory("/dev/shm")) out = sample_service::MakeTempDir("mivra-test-", "/dev/shm");
  // The folder in /dev/shm lies outside the test's own folder and has to be removed separately,
  // also when an ASSERT leaves early. The check of the path leaves the ordinary output folder to
  // the fixture, and the error_code form keeps the destructor from throwing.
  struct RemoveOut {
    std::string path;
    ~RemoveOut() {
      std::error_code ec;
      if (path.starts_with("/dev/shm/")) fs::remove_all(path, ec);
    }
  } remove_out{out};
  std::string variants;
  std::string want;
  constexpr int kLines = 2400;
  for (int i = 1; i <= kLines; ++i) {
    // Each variant has 202 to 205 characters and goes into both the channel and the temporary's
    // name, so 2400 lines bring close to a million characters, before folders and the source path
    // are added. The number at the end keeps the names distinct; the longest output name has 221
    // characters, within the usual limit of 255.
    const std::string v = std::string(200, 'v') + "-" + std::to_string(i);
    variants += v + "\n";
    want += "finished to gen new apk, filepath=" + out + "/" + v + "_app-release.apk\n";
  }
  Write("variants.txt", variants);
  testing::internal::CaptureStdout();
  const Status st =
      vasdolly_.GenBatch({Path("variants.txt"), Path("build/app-release.apk"), out, ""});
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // Two starts show that the lines were split, and that they were not sent one at a time.
  EXPECT_EQ(Starts(), 2u);
  // Compared as a plain truth value, since EXPECT_EQ would print both long texts on a failure.
  EXPECT_TRUE(printed == want) << "the finished lines differ";
  // One file for each line also means that no temporary is left from either start.
  EXPECT_EQ(test::ListDir(out).size(), static_cast<size_t>(kLines));
}

// Needs no more than a folder of its own; the separate name keeps these tests apart from those
// that set up a java.
class CopyFileTest : public test::TempDirTest {};

TEST_F(CopyFileTest, CopiesAndReplaces) {
  std::string big(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never falls in step with buffers whose
  // size is a power of two. A block that is lost, repeated or misplaced changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  Write("src.apk", big);
  // Longer than the source by 2 MiB, so bytes left over from the old file would show.
  Write("dst.apk", std::string(5 << 20, 'x'));
  ASSERT_TRUE(CopyFile(Path("src.apk"), Path("dst.apk")).ok());
  EXPECT_EQ(Read("dst.apk"), big);
  // The umask can be read only by setting it, so it is changed and put back at once. With a mask
  // of 022 the new file has to have mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_TRUE(CopyFile(Path("src.apk"), Path("new.apk")).ok());
  EXPECT_EQ(test::FileMode(Path("new.apk")), static_cast<int>(0666 & ~mask));
}

// The message tells which side failed: "not exist apk file" for the source, "failed to create
// destination file" for the output.
TEST_F(CopyFileTest, Errors) {
  Write("src.apk", "bytes");
  const std::string missing = Path("missing.apk");
  Status st = CopyFile(missing, Path("dst.apk"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "not exist apk file " + missing + ": open " + missing + ": no such file or directory");
  EXPECT_TRUE(st.error().IsNotFound());
  // The source is opened first, so a missing one leaves no empty output behind.
  EXPECT_FALSE(Exists("dst.apk"));

  const std::string no_folder = Path("nope/dst.apk");
  st = CopyFile(Path("src.apk"), no_folder);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to create destination file " + no_folder + ": open " +
                                      no_folder + ": no such file or directory");
  EXPECT_FALSE(Exists("nope"));

  // The same file under another name is never truncated.
  fs::create_hard_link(Path("src.apk"), Path("link.apk"));
  // Both names are one file, so opening the destination with truncation would empty the source
  // before a byte was read. The copy has to notice this and refuse.
  st = CopyFile(Path("src.apk"), Path("link.apk"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Message().starts_with("failed to create destination file " +
                                               Path("link.apk") + ": "));
  EXPECT_EQ(Read("src.apk"), "bytes");

  // A folder is not an APK, and nothing is created for it.
  fs::create_directories(Path("dir.apk"));
  // A folder can be opened for reading, so success in opening the source is not enough; its kind
  // has to be checked before the destination is created.
  st = CopyFile(Path("dir.apk"), Path("dst.apk"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Message().starts_with("not exist apk file " + Path("dir.apk") + ": "));
  EXPECT_FALSE(Exists("dst.apk"));
}

}  // namespace
}  // namespace mivra::core::vasdolly
