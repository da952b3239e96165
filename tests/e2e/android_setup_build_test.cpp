// `mivra android setup` and `mivra android build` as processes: the local
// HTTPS build service, a copy of the sample project in the newer Gradle
// layout, and a stand-in Gradle as the project's ./gradlew.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "support/build_service_fixture.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

class AndroidProject : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveKeytool())
      GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
    service_.emplace(SampleGame());
    for (const char* dir : {"home", "data", "tmp"}) fs::create_directories(Path(dir));
    service_->WriteProfile(Path("home"));
    fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/android-newer", Path("project"),
             fs::copy_options::recursive);
    fs::copy_file(std::string(MIVRA_TEST_SUPPORT_DIR) + "/standin-gradle", Path("project/gradlew"));
  }

  RunOptions Options(std::map<std::string, std::optional<std::string>> extra = {}) {
    RunOptions options;
    options.cwd = Path("project");
    options.env = service_->Env(Path("home"));
    options.env["TMPDIR"] = Path("tmp");
    options.env["GRADLE_HOME"] = std::nullopt;
    options.env["STANDIN_GRADLE_LOG"] = Path("gradle.log");
    for (auto& [k, v] : extra) options.env[k] = v;
    return options;
  }
  RunResult Mivra(const std::vector<std::string>& args,
                  std::map<std::string, std::optional<std::string>> extra = {}) {
    RunResult r = RunMivra(args, Options(std::move(extra)));
    for (const std::string* s : {&r.out, &r.err}) {
      EXPECT_EQ(s->find(service_->Game().build_key), std::string::npos);
      EXPECT_EQ(s->find(service_->Game().keystore_password), std::string::npos);
    }
    return r;
  }
  // Gradle calls without the working folder: "assembleRelease|--stacktrace".
  std::vector<std::string> GradleCalls() const {
    std::vector<std::string> calls;
    std::istringstream in(Read("gradle.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t bar = line.find('|');
      calls.push_back(bar == std::string::npos ? line : line.substr(bar + 1));
    }
    return calls;
  }
  // Collected APKs (name → content), in name order.
  std::vector<std::pair<std::string, std::string>> Collected() const {
    std::vector<std::pair<std::string, std::string>> apks;
    if (!fs::exists(Path("project/APKs"))) return apks;
    for (const auto& e : fs::directory_iterator(Path("project/APKs"))) {
      apks.emplace_back(e.path().filename().string(), ReadFileOrEmpty(e.path().string()));
    }
    std::sort(apks.begin(), apks.end());
    return apks;
  }
  std::vector<std::string> ParameterRequests() const {
    std::vector<std::string> distros;
    for (const auto& r : service_->Requests()) {
      const std::string path = r["path"];
      if (path.rfind("/v1/build/parameters?distro=", 0) == 0) distros.push_back(path.substr(28));
    }
    return distros;
  }
  bool TmpIsEmpty() const { return fs::is_empty(Path("tmp")); }

  std::optional<BuildService> service_;
};

TEST_F(AndroidProject, SetupWithoutDataDirFetchesOnlyThatDistroAndRunsNoGradle) {
  const RunResult r = Mivra({"android", "setup", "--distro", "beta", "--application-dir="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ParameterRequests(), std::vector<std::string>{"beta"});
  EXPECT_EQ(
      r.out.rfind("Mivra CLI is using the following directory for data: " + Path("tmp") + "/mivra_",
                  0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("start setup for beta\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nfinished setup for beta\n"), std::string::npos);
  EXPECT_TRUE(Exists("project/MivraSDK/assets/MivraSDK.json"));
  EXPECT_NE(Read("project/app/build.gradle").find("MivraSDKDeps.gradle"), std::string::npos);
  EXPECT_FALSE(Exists("project/MivraSDKRepo.gradle"));  // newer layout
  EXPECT_FALSE(Exists("gradle.log"));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, SetupFromADataDirectory) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const size_t requests = service_->Requests().size();

  // MIVRA_DATA_DIR is used when --data-dir is absent; an explicit value wins.
  RunResult r =
      Mivra({"android", "setup", "--distro", "gamma"}, {{"MIVRA_DATA_DIR", Path("data")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("project/MivraSDK.gradle").find("// Generate by Mivra for gamma\n"),
            std::string::npos);
  r = Mivra({"android", "setup", "--distro", "alpha", "--data-dir", Path("data")},
            {{"MIVRA_DATA_DIR", Path("nowhere")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("project/MivraSDK.gradle").find("// Generate by Mivra for alpha\n"),
            std::string::npos);
  EXPECT_EQ(service_->Requests().size(), requests);  // nothing fetched
  EXPECT_EQ(FileMode(Path("project/MivraSDK/1001.jks")), 0600);

  fs::remove(Path("data/android/signing_key.json"));
  r = Mivra({"android", "setup", "--distro", "alpha", "--data-dir", Path("data")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: open " + Path("data") +
                       "/android/signing_key.json: no such file or directory\n");
  EXPECT_EQ(r.out.find("start setup"), std::string::npos);
}

TEST_F(AndroidProject, BuildAllDistrosFromTheServiceCleansOnce) {
  const RunResult r = Mivra({"android", "build"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(GradleCalls(), (std::vector<std::string>{
                               "clean|--quiet", "assembleRelease|--stacktrace",
                               "assembleRelease|--stacktrace", "assembleRelease|--stacktrace"}));
  // Each distro is packed, then cleaned (once, after the first pack), then built.
  const size_t first_pack = r.out.find("finished setup for alpha");
  const size_t clean = r.out.find("[./gradlew clean --quiet]");
  const size_t first_build = r.out.find("build apk for distro: `alpha`");
  const size_t second_pack = r.out.find("start setup for beta");
  EXPECT_LT(first_pack, clean);
  EXPECT_LT(clean, first_build);
  EXPECT_LT(first_build, second_pack);

  const auto apks = Collected();
  ASSERT_EQ(apks.size(), 3u);
  const std::regex name(R"((alpha|beta|gamma)_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_release\.apk)");
  const char* bundles[] = {"com.mivra.demo.alpha", "com.mivra.demo.beta", "com.mivra.demo.gamma"};
  for (size_t i = 0; i < apks.size(); ++i) {
    EXPECT_TRUE(std::regex_match(apks[i].first, name)) << apks[i].first;
    // The stand-in Gradle built what that distro's pack generated.
    EXPECT_NE(apks[i].second.find(bundles[i]), std::string::npos) << apks[i].second;
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, BuildNamedDistrosInOrderWithDebugAndGradleOptions) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const size_t requests = service_->Requests().size();
  const RunResult r = Mivra(
      {"android", "build", "--distros", "gamma,alpha", "--data-dir", Path("data"), "-d",
       "--gradle-options", "--offline,\"-Pgreeting=hello, world\"", "--gradle-options=--continue"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service_->Requests().size(), requests);
  EXPECT_EQ(GradleCalls(),
            (std::vector<std::string>{
                "clean|--quiet",
                "assembleDebug|--stacktrace|--offline|-Pgreeting=hello, world|--continue",
                "assembleDebug|--stacktrace|--offline|-Pgreeting=hello, world|--continue"}));
  EXPECT_LT(r.out.find("build apk for distro: `gamma`"),
            r.out.find("build apk for distro: `alpha`"));
  const auto apks = Collected();
  ASSERT_EQ(apks.size(), 2u);
  EXPECT_EQ(apks[0].first.rfind("alpha_", 0), 0u);
  EXPECT_NE(apks[0].first.find("_debug.apk"), std::string::npos);
  EXPECT_EQ(apks[1].first.rfind("gamma_", 0), 0u);
}

TEST_F(AndroidProject, GradleFailureInTheSecondDistroKeepsTheFirstApk) {
  const RunResult r =
      Mivra({"android", "build"},
            {{"STANDIN_GRADLE_FAIL", "2"}, {"STANDIN_GRADLE_FAIL_ON", "com.mivra.demo.beta"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("Error: ")), "Error: exit status 2\n");
  const auto apks = Collected();
  ASSERT_EQ(apks.size(), 1u);
  EXPECT_EQ(apks[0].first.rfind("alpha_", 0), 0u);
  EXPECT_EQ(r.out.find("start setup for gamma"), std::string::npos);
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, BuildWithoutGradleFailsBeforeAnyPack) {
  fs::remove(Path("project/gradlew"));
  const RunResult r = Mivra({"android", "build"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unable to find gradle, Please install gradle 6.9.4 from "
            "https://gradle.org/install/\n");
  EXPECT_FALSE(ParameterRequests().empty());  // the fetch came first
  EXPECT_FALSE(Exists("project/MivraSDK"));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, TerminationDuringGradleReachesGradleAndRemovesTheBuildData) {
  const RunOptions options = Options(
      {{"STANDIN_GRADLE_WAIT_FOR", Path("never")}, {"STANDIN_GRADLE_MARKER", Path("marker")}});
  Child mivra({.argv = {MivraBinary(), "android", "build", "--distros", "alpha"},
               .cwd = options.cwd,
               .env = options.env});
  ASSERT_TRUE(mivra.started()) << mivra.Err();

  // Wait until Gradle runs the build, then terminate mivra alone.
  ASSERT_TRUE(WaitForFile(Path("marker"), "waiting")) << mivra.Err();
  EXPECT_FALSE(TmpIsEmpty());  // the build data is there while Gradle runs
  mivra.Signal(SIGTERM);
  EXPECT_EQ(mivra.Wait(), 143);
  EXPECT_EQ(mivra.Err(), "Error: interrupted\n");
  EXPECT_NE(Read("gradle.log").find("signal TERM"), std::string::npos);
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_TRUE(Collected().empty());
}

// Runs on one project take turns: a setup started while a build of another
// distro is in Gradle waits for the project's lock, then gives up with the
// lock's message and leaves the project as the build set it up. Once the
// build is over, the same setup runs.
TEST_F(AndroidProject, SetupWaitsForABuildOfTheSameProjectThenGivesUp) {
  const RunOptions options =
      Options({{"STANDIN_GRADLE_WAIT_FOR", Path("go")}, {"STANDIN_GRADLE_MARKER", Path("marker")}});
  Child build({.argv = {MivraBinary(), "android", "build", "--distros", "alpha"},
               .cwd = options.cwd,
               .env = options.env});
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
    std::map<std::string, std::optional<std::string>> extra{
        {"STANDIN_GRADLE_WAIT_FOR", Path("go")}, {"STANDIN_GRADLE_MARKER", Path("marker")}};
    const RunOptions options = Options(extra);
    Child mivra({.argv = {MivraBinary(), "android", "build", "--distros", "alpha"},
                 .cwd = options.cwd,
                 .env = options.env});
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
    EXPECT_TRUE(Collected().empty());
  }
}

}  // namespace
}  // namespace mivra::test
