/*
 * Checks the choice of the sentry-cli executable for a platform, the argument list of an upload,
 * its masked printed form and the actual run. The argument list carries the auth token, the
 * printed line replaces it with asterisks, and RunUpload passes it through the environment
 * instead. To observe the last step, a small script takes the place of the real program and writes
 * what it received into files, which the tests read back after the run.
 */
#include "core/sentry_cli/sentry_cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/strings.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::sentry_cli {
namespace {

using test::TempDirTest;

TEST(SentryCliBinaries, ChosenByOperatingSystemAndProcessor) {
  struct Case {
    std::string os, arch, file;  // file "": no known executable
  };
  // Both darwin processors share one universal file, while linux has one file per processor. The
  // last three rows are a known system with an unsupported processor, twice, and an unknown
  // system.
  const Case cases[] = {
      {"linux", "amd64", "sentry-cli-Linux-x86_64"},
      {"linux", "arm64", "sentry-cli-Linux-aarch64"},
      {"darwin", "arm64", "sentry-cli-Darwin-universal"},
      {"darwin", "amd64", "sentry-cli-Darwin-universal"},
      {"windows", "amd64", "sentry-cli-Windows-x86_64.exe"},
      {"windows", "arm64", ""},
      {"linux", "386", ""},
      {"freebsd", "amd64", ""},
  };
  for (const auto& c : cases) {
    const auto* binary = FindBinary(c.os, c.arch);
    if (c.file.empty()) {
      EXPECT_EQ(binary, nullptr) << c.os << "/" << c.arch;
    } else {
      ASSERT_NE(binary, nullptr) << c.os << "/" << c.arch;
      EXPECT_EQ(binary->file_name, c.file);
      // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits; a truncated table entry
      // would fail here.
      EXPECT_EQ(binary->sha256.size(), 64u);
    }
  }
  // FindBinary answers with a null pointer, whereas BinaryFor turns the same gap into an error
  // that lists the supported platforms.
  auto unknown = BinaryFor("freebsd", "amd64");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(),
            "sentry-cli 2.31.2 is not available for freebsd/amd64; upload-symbols runs on "
            "linux/amd64, linux/arm64, darwin and windows/amd64");
  // This build's own platform (the tests run on linux/amd64).
  auto name = getBinaryName();
  ASSERT_TRUE(name.ok()) << name.error().Message();
  EXPECT_EQ(*name, "sentry-cli-Linux-x86_64");
}

TEST(SentryCliCommand, ArgumentsInOrderWithTheSymbolPathLast) {
  // The values fill the fields in declaration order: server address, organisation, project, token.
  SentryCliOptions o{"https://sentry.example", "sentry", "game", "tok-123"};
  // The path with a space stays a single element and gets no quotes, since the list is handed over
  // as separate arguments and not as a shell line.
  EXPECT_EQ(UploadCommand(o, "/h/sentry-cli", "/my symbols/app.so"),
            (std::vector<std::string>{"/h/sentry-cli", "--url", "https://sentry.example",
                                      "debug-files", "upload", "--org", "sentry", "--project",
                                      "game", "--auth-token", "tok-123", "/my symbols/app.so"}));
}

TEST(SentryCliCommand, PrintedLineMasksEveryOccurrenceOfTheToken) {
  SentryCliOptions o{"https://sentry.example", "sentry", "game", "s3cr3t"};
  // The printed line joins the arguments with single spaces and adds no quotes, so it is for
  // reading only: "dir with spaces" can no longer be told from three arguments.
  EXPECT_EQ(MaskedCommandLine(UploadCommand(o, "/b/sentry-cli", "dir with spaces"), o.AuthToken),
            "[/b/sentry-cli --url https://sentry.example debug-files upload --org sentry "
            "--project game --auth-token ******** dir with spaces]");
  // A token that also shows up inside another argument is masked there too.
  const std::string line =
      MaskedCommandLine(UploadCommand(o, "/b/sentry-cli", "/x/s3cr3t/y"), o.AuthToken);
  EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  EXPECT_NE(line.find("/x/********/y]"), std::string::npos) << line;
}

// A stand-in sentry-cli that records its arguments, its command line as
// other users see it (/proc/<pid>/cmdline), the token variable of its
// environment and its working folder, and ends with a chosen status.
class RunUploadTest : public TempDirTest {
 protected:
  // Writes the script and returns its path. It prints one argument per line, turns the zero bytes
  // between the entries of /proc/$$/cmdline into newlines, and records "unset" only when the token
  // variable does not exist, so an empty value stays distinguishable. The output paths sit inside
  // single quotes, so the test folder's path must not contain one.
  std::string StandIn(int exit_status) {
    const std::string script = Path("fake-sentry-cli");
    Write("fake-sentry-cli",
          "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + Path("args") +
              "'\ntr '\\0' '\\n' < /proc/$$/cmdline > '" + Path("cmdline") +
              "'\nprintf '%s' \"${SENTRY_AUTH_TOKEN-unset}\" > '" + Path("token") + "'\npwd > '" +
              Path("cwd") + "'\necho standin-output\nexit " + std::to_string(exit_status) + "\n");
    // The script is started as a program of its own, which needs the execute permission that a
    // plainly written file lacks.
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    return script;
  }
  // The token is an unusual text, so finding it in any output or command line can only mean that
  // it leaked there.
  SentryCliOptions options_{"https://sentry.example", "sentry", "game", "tok-XYZ-987"};
};

TEST_F(RunUploadTest, RunsTheProgramWithEachArgumentIntact) {
  const std::string binary = StandIn(0);
  // Capturing starts before the run and ends before the first assertion, so a failing assertion
  // cannot leave the capture open.
  testing::internal::CaptureStdout();
  const Status st = RunUpload(options_, binary, "my symbols/lib game.so");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // The token reaches the program through its environment only.
  EXPECT_EQ(Read("args"),
            "--url\nhttps://sentry.example\ndebug-files\nupload\n--org\nsentry\n--project\ngame\n"
            "my symbols/lib game.so\n");
  EXPECT_EQ(Read("token"), "tok-XYZ-987");
  const std::string cmdline = Read("cmdline");
  // Newlines on both sides show that the path with a space arrived as one argument and was not
  // split.
  EXPECT_NE(cmdline.find("\nmy symbols/lib game.so\n"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("tok-XYZ-987"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("--auth-token"), std::string::npos) << cmdline;
  // pwd ends its output with a newline, which is trimmed before the comparison; the program runs
  // in the caller's own folder.
  EXPECT_EQ(base::TrimSpace(Read("cwd")), std::filesystem::current_path().string());
  // The command line comes first, then what the program itself printed.
  EXPECT_EQ(out, "[" + binary +
                     " --url https://sentry.example debug-files upload --org sentry --project "
                     "game --auth-token ******** my symbols/lib game.so]\nstandin-output\n");
}

TEST_F(RunUploadTest, TheTokenInUseWinsOverAnInheritedVariableWhichStaysAsItWas) {
  // The parent's environment already holds the variable, so the child must see the value from the
  // options and not the inherited one.
  const test::ScopedEnv inherited(
      std::map<std::string, std::optional<std::string>>{{"SENTRY_AUTH_TOKEN", "inherited-token"}});
  testing::internal::CaptureStdout();
  const Status st = RunUpload(options_, StandIn(0), "symbols");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(Read("token"), "tok-XYZ-987");
  // The override applies to the child alone: the variable of the test process still has its
  // earlier value after the run.
  EXPECT_STREQ(std::getenv("SENTRY_AUTH_TOKEN"), "inherited-token");
}

TEST_F(RunUploadTest, FailuresComeBackUnchanged) {
  testing::internal::CaptureStdout();
  // The script itself starts and ends with 3, which gives an exit status error; the next call
  // names a file that does not exist, so no program starts at all.
  const Status failed = RunUpload(options_, StandIn(3), "symbols");
  const Status missing = RunUpload(options_, Path("no-such-cli"), "symbols");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "exit status 3");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "cannot run \"" + Path("no-such-cli") + "\": no such file or directory");
  // The captured text covers both calls, so the token must stay hidden on either failure path.
  EXPECT_EQ(out.find("tok-XYZ-987"), std::string::npos);
}

}  // namespace
}  // namespace mivra::core::sentry_cli
