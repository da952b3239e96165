// `mivra android gen-variant` and `get-variant` end to end: the built binary,
// the Java runtime and APKs signed by apksigner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/apk_fixtures.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

class VariantCommandsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // "empty-bin" stays empty, so a PATH that names only this folder has no java on it.
    for (const char* d : {"work/build", "work/out", "tmp", "empty-bin", "home"})
      fs::create_directories(Path(d));
  }

  // Throws the reason when there are no APKs, which GoogleTest reports as a failure. Tests call
  // REQUIRE_APKS first, so they normally stop there with the same text.
  const SignedApks& Apks() {
    std::string reason;
    const SignedApks* apks = GetSignedApks(&reason);
    if (apks == nullptr) throw std::runtime_error(reason);
    return *apks;
  }

  // Runs mivra in "work" with a private temporary folder and the plain C
  // locale (the hardest case for non-ASCII names).
  RunResult Mivra(const std::vector<std::string>& args,
                  std::map<std::string, std::optional<std::string>> env = {}) const {
    // Assignment makes the private folders win over whatever the caller passed, while emplace for
    // the locale adds an entry only if the caller has none. `env` is a copy, so a test can use one
    // map for several runs.
    env["TMPDIR"] = Path("tmp");
    env.emplace("LANG", std::nullopt);
    env.emplace("LC_ALL", std::nullopt);
    env["HOME"] = Path("home");
    return RunMivra(args, RunOptions{.cwd = Path("work"), .env = env, .clean_env = true});
  }

  // Temporaries left beside the outputs in `folder` (".<name>.mivra-tmp-*").
  std::vector<std::string> StagedLeftovers(const std::string& folder) const {
    std::vector<std::string> names;
    // Looks at the folder itself and not at its subfolders, since a staged copy lies right beside
    // its output.
    for (const auto& e : fs::directory_iterator(Path(folder))) {
      const std::string name = e.path().filename().string();
      if (name.find(".mivra-tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Starts gen-variant of work/build/app.apk into work/out in the background.
  std::unique_ptr<Child> StartGen(const std::string& path_variable) const {
    // Returns while mivra is still running. The caller has to send the signal and wait before it
    // looks at the files, or the run could still change them.
    ChildOptions options;
    options.argv = {MivraBinary(), "android",       "gen-variant", "--variant", "alpha",
                    "--apk",       "build/app.apk", "--output",    "out"};
    options.cwd = Path("work");
    options.env = {{"PATH", path_variable}, {"TMPDIR", Path("tmp")}, {"HOME", Path("home")}};
    options.clean_env = true;
    return std::make_unique<Child>(options);
  }

  std::vector<std::string> TempLeftovers() const {
    std::vector<std::string> names;
    // The order of a directory listing is unspecified, so the result is good for comparing with an
    // empty list but not with several names.
    for (const auto& e : fs::directory_iterator(Path("tmp"))) names.push_back(e.path().filename());
    return names;
  }
};

// A failure returns from the enclosing function, so this belongs directly in a test body and not
// in a helper.
#define REQUIRE_APKS()                                               \
  do {                                                               \
    std::string reason_;                                             \
    if (GetSignedApks(&reason_) == nullptr) GTEST_FAIL() << reason_; \
  } while (0)

TEST_F(VariantCommandsTest, StampsAndReadsBackForEverySignatureScheme) {
  REQUIRE_APKS();
  // The rounds reuse the same file names, so from the second one on the outputs also replace those
  // of the APK before.
  for (const TestApk* apk : {&Apks().v123, &Apks().v2, &Apks().v1}) {
    SCOPED_TRACE(apk->path);
    // Kept to show below that stamping works on a copy and leaves the source as it was, byte for
    // byte.
    const std::string source_bytes = ReadFileOrEmpty(apk->path);
    WriteFileOrDie(Path("work/build/app-release.apk"), source_bytes);

    RunResult r = Mivra({"android", "gen-variant", "--variant", "alpha", "--subvariant", "beta",
                         "--apk", "build/app-release.apk", "--output", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "finished to gen new apk, filepath=out/alpha-beta_app-release.apk\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileOrEmpty(Path("work/build/app-release.apk")), source_bytes);

    r = Mivra({"android", "get-variant", "--apk", "out/alpha-beta_app-release.apk"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without --json, the parts of the channel are printed one per line.
    EXPECT_EQ(r.out, "variant=alpha\nsubvariant=beta\n");
    EXPECT_EQ(r.err, "");

    // Stamping the stamped APK again replaces the channel.
    r = Mivra({"android", "gen-variant", "--variant", "gamma", "--apk",
               "out/alpha-beta_app-release.apk", "--output", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The new prefix goes in front of the full name of the input, which here already has one, so
    // prefixes add up.
    EXPECT_EQ(r.out, "finished to gen new apk, filepath=out/gamma_alpha-beta_app-release.apk\n");
    // The first output is verified only now, after it has served as a source, so this also shows
    // that the second stamping did not damage it.
    const auto verified =
        ApksignerVerifyAll({{apk, Path("work/out/alpha-beta_app-release.apk")},
                            {apk, Path("work/out/gamma_alpha-beta_app-release.apk")}});
    EXPECT_EQ(verified[0], apk->schemes);
    EXPECT_EQ(verified[1], apk->schemes);
    r = Mivra({"android", "get-variant", "--apk", "out/gamma_alpha-beta_app-release.apk"});
    // The whole text is compared: neither "alpha" nor the sub-variant "beta" may survive from the
    // first stamping.
    EXPECT_EQ(r.out, "variant=gamma\n");

    // Unstamped: nothing printed, still a success.
    r = Mivra({"android", "get-variant", "--apk", "build/app-release.apk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
  }
}

TEST_F(VariantCommandsTest, CommasSpacesAndNonAsciiLettersRoundTripIntoTheCurrentDirectory) {
  REQUIRE_APKS();
  WriteFileOrDie(Path("work/app.apk"), ReadFileOrEmpty(Apks().v2.path));
  // Without --output the APK goes into the current directory.
  RunResult r = Mivra({"android", "gen-variant", "--variant", "summer sale,ä", "--subvariant",
                       "日本", "--apk", "app.apk"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The path is printed in absolute form. canonical resolves links on the way, so the comparison
  // holds even where the temporary directory is reached through one.
  const std::string cwd = fs::canonical(Path("work")).string();
  EXPECT_EQ(r.out, "finished to gen new apk, filepath=" + cwd + "/summer sale,ä-日本_app.apk\n");
  EXPECT_EQ(ApksignerVerify(Apks().v2, Path("work/summer sale,ä-日本_app.apk")), Apks().v2.schemes);
  r = Mivra({"android", "get-variant", "--apk", "summer sale,ä-日本_app.apk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "variant=summer sale,ä\nsubvariant=日本\n");
}

TEST_F(VariantCommandsTest, BadInputGivesOneErrorLine) {
  REQUIRE_APKS();
  // Used for three things: the good APK, the truncated one, and the check at the end that the
  // source was not changed.
  const std::string v2 = ReadFileOrEmpty(Apks().v2.path);
  WriteFileOrDie(Path("work/app.apk"), v2);
  WriteFileOrDie(Path("work/unsigned.apk"), ReadFileOrEmpty(Apks().unsigned_apk.path));
  WriteFileOrDie(Path("work/notes.txt"), "not an apk\n");
  // The record that ends a ZIP file takes at least 22 bytes, and more with a comment, so cutting
  // off 30 leaves it incomplete and the archive cannot be opened.
  WriteFileOrDie(Path("work/truncated.apk"), v2.substr(0, v2.size() - 30));
  // `args` leaves out the leading "android", which the loop adds. `err` is everything expected on
  // the error stream, not just a part.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string invalid =
      ": it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters\n";
  // Two kinds of failure: what mivra checks itself has a message naming the file or the value,
  // while a failure inside java is reported by its exit status alone, with "failed to run command"
  // in front for get-variant. A missing APK shows the difference, as gen-variant names it and
  // get-variant does not.
  const Case cases[] = {
      {{"gen-variant", "--variant", "a", "--apk", "missing.apk"},
       "Error: not exist apk file missing.apk: open missing.apk: no such file or directory\n"},
      {{"gen-variant", "--variant", "a", "--apk", "app.apk", "--output", "nope"},
       "Error: failed to create destination file nope/a_app.apk: open nope/a_app.apk: no such "
       "file or directory\n"},
      {{"gen-variant", "--variant", "a", "--apk", "unsigned.apk", "--output", "out"},
       "Error: exit status 1\n"},
      {{"gen-variant", "--variant", "a", "--apk", "notes.txt", "--output", "out"},
       "Error: exit status 1\n"},
      {{"gen-variant", "--variant", "a&b", "--apk", "app.apk"},
       "Error: invalid variant \"a&b\"" + invalid},
      {{"gen-variant", "--variant", "a", "--subvariant", "b=c", "--apk", "app.apk"},
       "Error: invalid sub-variant \"b=c\"" + invalid},
      {{"get-variant", "--apk", "notes.txt"}, "Error: failed to run command: exit status 1\n"},
      {{"get-variant", "--apk", "truncated.apk"}, "Error: failed to run command: exit status 1\n"},
      {{"get-variant", "--apk", "missing.apk"}, "Error: failed to run command: exit status 1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"android"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Checked after each case, so that a leftover is reported close to the command that caused it.
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
  }
  EXPECT_EQ(ReadFileOrEmpty(Path("work/app.apk")), v2);
  // Covers the failed stampings above: what stays in the folder has its final name, not a
  // temporary one.
  EXPECT_EQ(StagedLeftovers("work/out"), std::vector<std::string>{});
  // A failed stamping leaves the plain copy, as documented for gen-variant.
  EXPECT_EQ(ReadFileOrEmpty(Path("work/out/a_unsigned.apk")),
            ReadFileOrEmpty(Apks().unsigned_apk.path));
}

TEST_F(VariantCommandsTest, MissingJavaIsOneClearError) {
  // Two bytes are enough, because both commands fail before the content of the file matters.
  WriteFileOrDie(Path("work/app.apk"), "PK");
  // The only folder on PATH is empty, so a java installed on the machine cannot be found.
  const std::map<std::string, std::optional<std::string>> env{{"PATH", Path("empty-bin")}};
  RunResult r = Mivra({"android", "gen-variant", "--variant", "a", "--apk", "app.apk"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot run \"java\": not found on PATH\n");
  r = Mivra({"android", "get-variant", "--apk", "app.apk"}, env);
  EXPECT_EQ(r.status, 1);
  // The same cause as for gen-variant, with the prefix that get-variant puts before errors of its
  // command.
  EXPECT_EQ(r.err, "Error: failed to run command: cannot run \"java\": not found on PATH\n");
  EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

// A run stopped while java runs, even by SIGKILL, leaves nothing in the
// temporary folder: java runs the jar kept in the user's mivra folder, one
// file whatever the number of runs. A stand-in "java" that waits stands for a
// long stamping, which real java ends too fast to be stopped reliably.
TEST_F(VariantCommandsTest, AStoppedRunLeavesNoJarBehind) {
  WriteFileOrDie(Path("work/app.apk"), "PK");
  fs::create_directories(Path("bin"));
  // Notes the jar it was given and its own process id, then waits.
  WriteFileOrDie(Path("bin/java"), "#!/bin/sh\nprintf '%s\\n%s\\n' \"$2\" $$ > '" +
                                       Path("jar.tmp") + "'\nmv '" + Path("jar.tmp") + "' '" +
                                       Path("jar") + "'\nexec sleep 60\n");
  // Without the execute permission the script could not be started as "java".
  fs::permissions(Path("bin/java"), fs::perms::owner_all);
  const std::string store = Path("home/.mivra/oss/vasdolly");
  // Four runs, two of them killed one after the other, so that a run also starts from whatever a
  // killed one left in the store.
  for (const int signal : {SIGTERM, SIGKILL, SIGKILL, SIGINT}) {
    SCOPED_TRACE(signal);
    // Otherwise the wait below would end at once on the note of the round before and give the id
    // of a process that is gone.
    fs::remove(Path("jar"));
    ChildOptions options;
    // No working directory is set for this child, so the APK is given by its absolute path.
    options.argv = {MivraBinary(), "android", "get-variant", "--apk", Path("work/app.apk")};
    options.env = {
        {"PATH", Path("bin") + ":/usr/bin:/bin"}, {"TMPDIR", Path("tmp")}, {"HOME", Path("home")}};
    options.clean_env = true;
    Child mivra(options);
    ASSERT_TRUE(mivra.started()) << mivra.Err();

    // Waits for the stand-in to start (bounded, so a broken build cannot hang the suite).
    ASSERT_TRUE(WaitForFile(Path("jar")));
    // The script writes to "jar.tmp" and renames it, so once "jar" exists, both of its lines are
    // complete.
    const std::string noted = ReadFileOrEmpty(Path("jar"));
    const std::string jar = noted.substr(0, noted.find('\n'));
    // The text is the jar's path, a newline and the process id; skipping the path and one
    // character leads to the number. The script ends in exec, which keeps the id, so it is that of
    // the waiting sleep.
    const int java_pid = std::stoi(noted.substr(jar.size() + 1));
    EXPECT_EQ(fs::path(jar).parent_path(), fs::path(store));
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});  // nothing there while java runs
    mivra.Signal(signal);
    // The signal's number is added to 128 as in a shell: 143 for SIGTERM, 130 for SIGINT, 137 for
    // SIGKILL.
    EXPECT_EQ(mivra.Wait(), 128 + signal);
    kill(java_pid, SIGKILL);  // what a SIGKILL of mivra leaves running
    // SIGKILL cannot be caught, so only the other signals leave mivra the time to print an error.
    if (signal != SIGKILL) {
      EXPECT_EQ(mivra.Err(), "Error: failed to run command: interrupted\n");
    }
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    // After the fourth round there is still one file, so the jar is reused and a killed run adds
    // no partial copy to the store.
    EXPECT_EQ(ListDir(store).size(), 1u);
  }
}

TEST_F(VariantCommandsTest, ALinkAtTheOutputNameIsReplacedNotWrittenThrough) {
  REQUIRE_APKS();
  const std::string v2 = ReadFileOrEmpty(Apks().v2.path);
  WriteFileOrDie(Path("work/build/app.apk"), v2);
  // Lies outside "work", so the only way to it is through the link made below.
  WriteFileOrDie(Path("victim.txt"), "someone else's file\n");
  fs::create_symlink(Path("victim.txt"), Path("work/out/alpha_app.apk"));
  const RunResult r = Mivra({"android", "gen-variant", "--variant", "alpha", "--apk",
                             "build/app.apk", "--output", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(Path("victim.txt")), "someone else's file\n");
  // is_symlink looks at the link itself and not at its target, so this shows that the name now
  // holds a file of its own.
  EXPECT_FALSE(fs::is_symlink(Path("work/out/alpha_app.apk")));
  EXPECT_EQ(ApksignerVerify(Apks().v2, Path("work/out/alpha_app.apk")), Apks().v2.schemes);
  EXPECT_EQ(StagedLeftovers("work/out"), std::vector<std::string>{});
}

// SIGKILL while the source is being copied: the source is a pipe that the
// test fills, so the run is caught with part of the copy written.
TEST_F(VariantCommandsTest, KilledDuringTheCopyTheOutputNameKeepsItsCompleteOlderFile) {
  // Short and easily told apart from the source, so a single replaced byte would show in the
  // comparison at the end.
  WriteFileOrDie(Path("work/out/alpha_app.apk"), "the complete apk of an earlier run");
  // With a pipe as the source, the copy can go no further than the bytes the test has written, and
  // it does not reach the end while the test holds the pipe open.
  ASSERT_EQ(mkfifo(Path("work/build/app.apk").c_str(), 0600), 0);
  fs::create_directories(Path("bin"));
  const auto mivra = StartGen(Path("bin") + ":/usr/bin:/bin");
  ASSERT_TRUE(mivra->started()) << mivra->Err();

  // The pipe opens for writing once mivra has opened it for reading.
  int writer = -1;
  ASSERT_TRUE(WaitUntil([&] {
    // Opening a pipe for writing with O_NONBLOCK fails as long as nobody reads from it, so a
    // success means that mivra has opened its source. Without the flag the open would block for
    // good if mivra had ended early.
    writer = open(Path("work/build/app.apk").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  })) << "mivra never opened the source";
  // Clears O_NONBLOCK again, so that the write below waits for the reader instead of stopping when
  // the pipe is full.
  ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);
  // A mivra that ended early must fail the test, not end it.
  const auto old_sigpipe = signal(SIGPIPE, SIG_IGN);
  // More than the 64 KiB a Linux pipe holds by default, so the write returns only after mivra has
  // read a good part of it.
  const std::string part(256 * 1024, 'a');
  ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  // Bytes read need not be bytes written yet, so this waits until the staged copy has some
  // content. The result is kept and asserted later, after the child has been ended.
  const bool copying = WaitUntil([&] {
    for (const std::string& name : StagedLeftovers("work/out")) {
      std::error_code ec;
      if (fs::file_size(Path("work/out/" + name), ec) > 0) return true;
    }
    return false;
  });
  mivra->Signal(SIGKILL);
  mivra->Wait();
  // Closed only after mivra is dead. Earlier, it would have seen the end of the source and could
  // have finished the copy.
  close(writer);
  signal(SIGPIPE, old_sigpipe);

  ASSERT_TRUE(copying) << "the copy never started";
  EXPECT_EQ(ReadFileOrEmpty(Path("work/out/alpha_app.apk")), "the complete apk of an earlier run");
  // A killed process cannot clean up, so its one staged copy may remain, but not more than that.
  EXPECT_LE(StagedLeftovers("work/out").size(), 1u);
}

// SIGKILL while the channel tool works on the copy (a stand-in that cuts the
// copy's tail and then waits, as a long stamp would).
TEST_F(VariantCommandsTest, KilledWhileTheToolRunsTheOutputNameKeepsItsCompleteOlderFile) {
  WriteFileOrDie(Path("work/build/app.apk"), std::string(1 << 20, 'p'));
  WriteFileOrDie(Path("work/out/alpha_app.apk"), "the complete apk of an earlier run");
  fs::create_directories(Path("bin"));
  // The loop leaves the last argument in `last`, which is the copy being stamped, and truncate
  // cuts it from 1048576 to 1000 bytes. The process id is written under another name and renamed,
  // so that the test cannot read it half written. exec keeps that id for the sleep, which can then
  // be killed by it.
  WriteFileOrDie(Path("bin/java"),
                 "#!/bin/sh\nfor last; do :; done\ntruncate -s 1000 \"$last\"\n"
                 "echo $$ > '" +
                     Path("java.pid.tmp") + "'\nmv '" + Path("java.pid.tmp") + "' '" +
                     Path("java.pid") + "'\nexec sleep 60\n");
  fs::permissions(Path("bin/java"), fs::perms::owner_all);
  const auto mivra = StartGen(Path("bin") + ":/usr/bin:/bin");
  ASSERT_TRUE(mivra->started()) << mivra->Err();
  const bool stamping = WaitForFile(Path("java.pid"));
  mivra->Signal(SIGKILL);
  mivra->Wait();
  if (stamping) kill(std::stoi(ReadFileOrEmpty(Path("java.pid"))), SIGKILL);

  ASSERT_TRUE(stamping) << "the stand-in java never ran";
  EXPECT_EQ(ReadFileOrEmpty(Path("work/out/alpha_app.apk")), "the complete apk of an earlier run");
  EXPECT_EQ(StagedLeftovers("work/out").size(), 1u);  // the cut copy, under its temporary name
}

}  // namespace
}  // namespace mivra::test
