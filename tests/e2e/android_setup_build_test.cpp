// `mivra android build` as a process interrupted by signals: the built binary
// against the local HTTPS build service, on a copy of the sample project in
// the newer Gradle layout with a stand-in Gradle as the project's ./gradlew.
// Signals reach Gradle, the temporary build data (with the keystore) is
// removed, and the exit status tells of the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/child_process.hpp"
#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

class AndroidProject : public CommandTest {
 protected:
  AndroidProject() : CommandTest(How::kBinary) {}
  void SetUp() override {
    CommandTest::SetUp();
    CopyProject();
  }
  // Starts `mivra android build --distros alpha` in the project.
  ChildOptions Build(const Env& extra) const {
    Env env = RunEnv();
    for (const auto& [name, value] : extra) env[name] = value;
    return {.argv = {MivraBinary(), "android", "build", "--distros", "alpha"},
            .cwd = Path("project"),
            .env = std::move(env)};
  }
  bool NoApkCollected() const {
    return !fs::exists(Path("project/APKs")) || fs::is_empty(Path("project/APKs"));
  }
};

TEST_F(AndroidProject, TerminationDuringGradleReachesGradleAndRemovesTheBuildData) {
  Child mivra(Build(
      {{"STANDIN_GRADLE_WAIT_FOR", Path("never")}, {"STANDIN_GRADLE_MARKER", Path("marker")}}));
  ASSERT_TRUE(mivra.started()) << mivra.Err();

  // Wait until Gradle runs the build, then terminate mivra alone.
  ASSERT_TRUE(WaitForFile(Path("marker"), "waiting")) << mivra.Err();
  EXPECT_FALSE(TmpIsEmpty());  // the build data is there while Gradle runs
  mivra.Signal(SIGTERM);
  EXPECT_EQ(mivra.Wait(), 143);
  EXPECT_EQ(mivra.Err(), "Error: interrupted\n");
  EXPECT_NE(Read("gradle.log").find("signal TERM"), std::string::npos);
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_TRUE(NoApkCollected());
}

// Runs on one project take turns: a setup started while a build of another
// distro is in Gradle waits for the project's lock, then gives up with the
// lock's message and leaves the project as the build set it up. Once the
// build is over, the same setup runs.
TEST_F(AndroidProject, SetupWaitsForABuildOfTheSameProjectThenGivesUp) {
  Child build(
      Build({{"STANDIN_GRADLE_WAIT_FOR", Path("go")}, {"STANDIN_GRADLE_MARKER", Path("marker")}}));
  ASSERT_TRUE(build.started()) << build.Err();
  ASSERT_TRUE(WaitForFile(Path("marker"), "waiting")) << build.Err();
  const std::string packed = Read("project/MivraSDK.gradle");
  ASSERT_NE(packed.find("// Generate by Mivra for alpha\n"), std::string::npos);

  RunResult r =
      Mivra({"android", "setup", "--distro", "beta"}, {{"MIVRA_TEST_LOCK_WAIT_MS", "300"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: timed out after 300 ms waiting for the lock file .gradle/mivra.lock: another "
            "process still holds it\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Read("project/MivraSDK.gradle"), packed);

  Write("go", "");
  EXPECT_EQ(build.Wait(), 0) << build.Err();
  r = Mivra({"android", "setup", "--distro", "beta"}, {{"MIVRA_TEST_LOCK_WAIT_MS", "300"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("project/MivraSDK.gradle").find("// Generate by Mivra for beta\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(Path("project/.gradle/mivra.lock")));
}

// Once mivra removes its temporary build data (the keystore among it), more
// Ctrl-C or termination signals do not cut the removal short: nothing is left,
// and the exit status and the one error line tell of the first signal. The
// build data is made large so that its removal takes a while, and signals
// keep coming until mivra has ended.
TEST_F(AndroidProject, SignalsDuringTheRemovalOfTheBuildDataDoNotStopIt) {
  struct Case {
    const char* name;
    int signal;
    bool gradle_fails;  // else the first signal stops Gradle
  };
  const Case cases[] = {
      {"SIGINT while Gradle runs", SIGINT, false},
      {"SIGTERM while Gradle runs", SIGTERM, false},
      {"SIGHUP once Gradle failed", SIGHUP, true},
      {"SIGINT once Gradle failed", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("go"));
    fs::remove(Path("marker"));
    Child mivra(Build(
        {{"STANDIN_GRADLE_WAIT_FOR", Path("go")}, {"STANDIN_GRADLE_MARKER", Path("marker")}}));
    ASSERT_TRUE(mivra.started()) << mivra.Err();
    ASSERT_TRUE(WaitForFile(Path("marker"), "waiting")) << mivra.Err();

    // The build data: one mivra_* folder, filled with many files.
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(Path("tmp"))) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);
    const fs::path data = made[0];
    ASSERT_TRUE(fs::exists(data / "android" / "signing_key.json"));
    for (int folder = 0; folder < 100; ++folder) {
      const fs::path sub = data / "filler" / std::to_string(folder);
      fs::create_directories(sub);
      for (int file = 0; file < 200; ++file)
        WriteFileOrDie((sub / std::to_string(file)).string(), "x");
    }

    if (c.gradle_fails) {
      WriteFileOrDie(Path("go"), "1");  // Gradle fails by itself
      ASSERT_TRUE(WaitForFile(Path("marker"), "exiting"));
    }
    int while_present = 0;  // signals after the first, sent while the data was still there
    for (int sent = 0; mivra.Running() && sent < 100000; ++sent) {
      mivra.Signal(c.signal);
      if (sent > 0 && fs::exists(data)) ++while_present;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(mivra.Wait(), 128 + c.signal);
    const std::string err = mivra.Err();
    EXPECT_TRUE(err.ends_with("Error: interrupted\n")) << err;
    EXPECT_EQ(err.find("Error: "), err.rfind("Error: ")) << err;  // one error line
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_GE(while_present, 2) << "the removal was over before more signals came";
    EXPECT_TRUE(NoApkCollected());
  }
}

}  // namespace
}  // namespace mivra::test
