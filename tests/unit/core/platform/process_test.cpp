/*
 * Starts real child processes and checks what they receive and how their end is reported. Most
 * tests go through the fixture's Shell, which wraps a script in `sh -c` and captures its standard
 * output; the others call RunProcess directly to control the program or the output modes. A child
 * that cannot start, exits with a nonzero status or dies from a signal comes back as an error, so
 * tests check ok() before reading the output. Environment, working folder and signal mask are
 * shared by the whole test process or thread, and the tests also check or restore the parent's
 * side.
 */
#include "core/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::platform {
namespace {
namespace fs = std::filesystem;

class ProcessTest : public test::TempDirTest {
 protected:
  // Runs a shell command and gives back what it printed.
  static Result<ProcessOutput> Shell(const std::string& script, ProcessOptions options = {}) {
    // The options arrive by value, so these settings do not reach the caller's copy, which a test
    // may change and pass again.
    options.argv = {"sh", "-c", script};
    options.stdout_mode = OutputMode::Capture;
    return RunProcess(options);
  }
};

TEST_F(ProcessTest, EnvironmentChangesReachTheChildAndOursStaysAsItWas) {
  const test::ScopedEnv ours({{"MIVRA_T_KEEP", "ours"},
                              {"MIVRA_T_DROP", "ours"},
                              {"MIVRA_T_NEW", std::nullopt},
                              {"MIVRA_T_TWICE", std::nullopt}});
  ProcessOptions options;
  // An absent value removes the variable from the child, and for a repeated name the later entry
  // replaces the earlier one.
  options.environment = {{"MIVRA_T_NEW", "new value"},
                         {"MIVRA_T_DROP", std::nullopt},
                         {"MIVRA_T_KEEP", "changed=with=equals"},
                         {"MIVRA_T_TWICE", "first"},
                         {"MIVRA_T_TWICE", "last wins"}};
  // `${X-unset}` prints "unset" only for a variable that does not exist, not for an empty one. The
  // final count comes from env itself: it would be 2 if both MIVRA_T_TWICE entries had been handed
  // over.
  const auto run = Shell(
      "printf '%s|%s|%s|%s|%s' \"${MIVRA_T_NEW-unset}\" \"${MIVRA_T_DROP-unset}\" "
      "\"${MIVRA_T_KEEP-unset}\" \"${MIVRA_T_TWICE-unset}\" \"$(env | grep -c '^MIVRA_T_TWICE=')\"",
      options);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ(run->captured_stdout, "new value|unset|changed=with=equals|last wins|1");

  EXPECT_EQ(GetEnv("MIVRA_T_NEW"), std::nullopt);
  EXPECT_EQ(GetEnv("MIVRA_T_DROP"), std::optional<std::string>("ours"));
  EXPECT_EQ(GetEnv("MIVRA_T_KEEP"), std::optional<std::string>("ours"));

  // Without changes the child sees ours.
  const auto inherited = Shell("printf '%s' \"$MIVRA_T_DROP\"");
  ASSERT_TRUE(inherited.ok());
  EXPECT_EQ(inherited->captured_stdout, "ours");
}

TEST_F(ProcessTest, WorkingDirectory) {
  fs::create_directories(Path("work dir/sub"));
  ProcessOptions options;
  options.working_dir = Path("work dir/sub");
  // `pwd -P` prints the path with symbolic links resolved, so it has to be compared with the
  // canonical form, in case the temporary folder lies behind a link.
  const auto run = Shell("pwd -P", options);
  ASSERT_TRUE(run.ok()) << run.error().Message();
  EXPECT_EQ(run->captured_stdout, fs::canonical(Path("work dir/sub")).string() + "\n");
  EXPECT_NE(fs::current_path(), fs::canonical(Path("work dir/sub")));  // ours stays

  options.working_dir = Path("missing");
  // The folder change fails before the shell runs, so the caller gets the chdir error and not an
  // exit status.
  const auto missing = Shell("pwd", options);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "chdir " + Path("missing") + ": no such file or directory");
}

TEST_F(ProcessTest, ExitStatusAndSignal) {
  struct Case {
    std::string script;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
      // A child starts with default handling even when we block a signal.
      {"kill -INT $$; sleep 5", "signal: interrupt"},
  };
  // A signal mask is inherited across fork and exec. If the child kept this one, its SIGINT would
  // stay pending and the last script would sleep for 5 s and succeed instead of dying at once.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = Shell(c.script);
    if (c.error.empty()) {
      EXPECT_TRUE(run.ok()) << run.error().Message();
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().Message(), c.error);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(ProcessTest, ProgramsThatCannotStart) {
  Write("not-executable", "#!/bin/sh\n");
  // The script exists and will be executable, but the kernel reports "no such file" for its
  // missing interpreter, and that error is passed on for the script's path.
  Write("bad-interpreter", "#!/nonexistent/interpreter\n");
  fs::permissions(Path("bad-interpreter"), fs::perms(0755));
  // The test's folder comes first on PATH, so the bare name "not-executable" meets a file without
  // execute permission. The search passes over it and ends in "not found on PATH", while the same
  // file given by its path is tried directly and yields "permission denied".
  const test::ScopedEnv path({{"PATH", Path("") + ":/usr/bin:/bin"}});
  struct Case {
    std::string program;
    std::string error;
  };
  const Case cases[] = {
      {"mivra-no-such-program", "cannot run \"mivra-no-such-program\": not found on PATH"},
      {Path("missing"), "cannot run \"" + Path("missing") + "\": no such file or directory"},
      {Path("not-executable"), "cannot run \"" + Path("not-executable") + "\": permission denied"},
      {"not-executable", "cannot run \"not-executable\": not found on PATH"},
      {Path("bad-interpreter"),
       "cannot run \"" + Path("bad-interpreter") + "\": no such file or directory"},
  };
  for (const bool in_folder : {false, true}) {  // both ways of starting a child
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      ProcessOptions options;
      options.argv = {c.program, "arg"};
      if (in_folder) options.working_dir = dir_;
      const auto run = RunProcess(options);
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().Message(), c.error);
    }
  }
  // An empty argv is refused with an error of its own.
  EXPECT_EQ(RunProcess({}).error().Message(), "no program to run");
}

TEST_F(ProcessTest, OutputModesAndInput) {
  // Standard input is the null device; a large output does not block.
  const auto big = Shell("cat; head -c 3000000 /dev/zero | tr '\\0' x");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->captured_stdout, std::string(3000000, 'x'));

  ProcessOptions discard;
  discard.argv = {"sh", "-c", "echo out > /dev/stdout; echo err >&2; exit 0"};
  discard.stdout_mode = OutputMode::Discard;
  discard.stderr_mode = OutputMode::Discard;
  // The capture redirects the descriptors themselves, so it would also catch output of a child
  // that had inherited them.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto quiet = RunProcess(discard);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(quiet.ok());

  ProcessOptions capture_err;
  // `true` cannot fail by itself, so the error has to come from the rejected output mode.
  capture_err.argv = {"true"};
  capture_err.stderr_mode = OutputMode::Capture;
  EXPECT_EQ(RunProcess(capture_err).error().Message(), "capturing standard error is not supported");
}

TEST_F(ProcessTest, LookPathTakesTheFirstExecutableOnPath) {
  Write("a/tool", "#!/bin/sh\n");  // not executable: skipped
  Write("b/tool", "#!/bin/sh\n");
  Write("c/tool", "#!/bin/sh\n");
  fs::permissions(Path("b/tool"), fs::perms(0755));
  fs::permissions(Path("c/tool"), fs::perms(0755));
  // The search has to get past a folder that does not exist, an empty entry, which by convention
  // means the working folder, and a/tool without execute permission. It then stops at b/tool,
  // although c/tool would qualify as well.
  const test::ScopedEnv path(
      {{"PATH", Path("missing") + "::" + Path("a") + ":" + Path("b") + ":" + Path("c")}});
  EXPECT_EQ(*LookPath("tool"), Path("b/tool"));
  EXPECT_EQ(*LookPath(Path("c/tool")), Path("c/tool"));  // a path is taken as it stands
}

}  // namespace
}  // namespace mivra::core::platform
