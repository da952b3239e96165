// `mivra android setup` and `mivra android build`, run in-process against the
// test build service, on a copy of the sample project in the newer Gradle
// layout with a stand-in Gradle as the project's ./gradlew.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

// Each test works on its own copy of the project and reads results from files below Path(): setup
// is judged by the files it writes into the project, build by the APKs it collects and the Gradle
// calls it made.
class AndroidProject : public CommandTest {
 protected:
  // GoogleTest calls this before each test. The override replaces the base version, so the base
  // SetUp has to be called by hand, and it comes before the project is copied.
  void SetUp() override {
    CommandTest::SetUp();
    CopyProject();
  }
  // Collected APKs (name → content), in name order.
  std::vector<std::pair<std::string, std::string>> Collected() const {
    std::vector<std::pair<std::string, std::string>> apks;
    // No APKs folder means no APKs: iterating over a missing directory would throw instead of
    // giving an empty list.
    if (!fs::exists(Path("project/APKs"))) return apks;
    for (const auto& e : fs::directory_iterator(Path("project/APKs"))) {
      apks.emplace_back(e.path().filename().string(), ReadFileOrEmpty(e.path().string()));
    }
    // Directory iteration has no fixed order. Pairs compare by file name first, so after sorting
    // an alpha_ file comes before a gamma_ file whichever was built first, and tests can go by
    // index.
    std::sort(apks.begin(), apks.end());
    return apks;
  }
};

TEST_F(AndroidProject, SetupWithoutDataDirFetchesOnlyThatDistroAndRunsNoGradle) {
  // The application folder is given as an explicitly empty value, and the project's
  // app/build.gradle is still expected to be the file that gets edited.
  const RunResult r = Mivra({"android", "setup", "--distro", "beta", "--application-dir="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ParameterRequests(), std::vector<std::string>{"beta"});
  // Searching backwards from position 0 can only match at 0, so a result of 0 means that the
  // output starts with this text. The rest of the folder name after mivra_ is left open.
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
  // The data folder announced in the output was under tmp, so an empty tmp shows that setup
  // removed it again.
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, SetupFromADataDirectory) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  // Counted after init, which may contact the service. An unchanged count after both setups proves
  // that they worked from the data directory alone.
  const size_t requests = Service().Requests().size();

  // MIVRA_DATA_DIR is used when --data-dir is absent; an explicit value wins.
  RunResult r =
      Mivra({"android", "setup", "--distro", "gamma"}, {{"MIVRA_DATA_DIR", Path("data")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("project/MivraSDK.gradle").find("// Generate by Mivra for gamma\n"),
            std::string::npos);
  // The variable names a different folder here, so the setup for alpha shows that the option
  // decides.
  r = Mivra({"android", "setup", "--distro", "alpha", "--data-dir", Path("data")},
            {{"MIVRA_DATA_DIR", Path("nowhere")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Read("project/MivraSDK.gradle").find("// Generate by Mivra for alpha\n"),
            std::string::npos);
  EXPECT_EQ(Service().Requests().size(), requests);  // nothing fetched
  // The keystore may be read and written by its owner only.
  EXPECT_EQ(FileMode(Path("project/MivraSDK/1001.jks")), 0600);

  // With one file of the data directory gone, setup has to stop with the path in the message,
  // before it prints that it starts.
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
  // Each entry is one Gradle call with its arguments joined by a bar: a single clean, then one
  // release build for each of the three distros.
  EXPECT_EQ(GradleCalls(), (std::vector<std::string>{
                               "clean|--quiet", "assembleRelease|--stacktrace",
                               "assembleRelease|--stacktrace", "assembleRelease|--stacktrace"}));
  // Each distro is packed, then cleaned (once, after the first pack), then built.
  const size_t first_pack = r.out.find("finished setup for alpha");
  const size_t clean = r.out.find("[./gradlew clean --quiet]");
  const size_t first_build = r.out.find("build apk for distro: `alpha`");
  const size_t second_pack = r.out.find("start setup for beta");
  // Positions in the output stand for order in time.
  EXPECT_LT(first_pack, clean);
  EXPECT_LT(clean, first_build);
  EXPECT_LT(first_build, second_pack);

  const auto apks = Collected();
  ASSERT_EQ(apks.size(), 3u);
  const std::regex name(R"((alpha|beta|gamma)_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_release\.apk)");
  const char* bundles[] = {"com.mivra.demo.alpha", "com.mivra.demo.beta", "com.mivra.demo.gamma"};
  // Collected() sorts by name and each name starts with its distro, so index i is the same distro
  // in both lists.
  for (size_t i = 0; i < apks.size(); ++i) {
    EXPECT_TRUE(std::regex_match(apks[i].first, name)) << apks[i].first;
    // The stand-in Gradle built what that distro's pack generated.
    EXPECT_NE(apks[i].second.find(bundles[i]), std::string::npos) << apks[i].second;
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, BuildNamedDistrosInOrderWithDebugAndGradleOptions) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const size_t requests = Service().Requests().size();
  // The distros are given out of alphabetical order on purpose, so that the output can show that
  // the typed order is kept. The first --gradle-options value splits at the comma outside the
  // quotes into --offline and -Pgreeting=hello, world; the second occurrence adds --continue.
  const RunResult r = Mivra(
      {"android", "build", "--distros", "gamma,alpha", "--data-dir", Path("data"), "-d",
       "--gradle-options", "--offline,\"-Pgreeting=hello, world\"", "--gradle-options=--continue"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Service().Requests().size(), requests);
  // The user's options follow --stacktrace on the build calls, and the clean call gets none of
  // them.
  EXPECT_EQ(GradleCalls(),
            (std::vector<std::string>{
                "clean|--quiet",
                "assembleDebug|--stacktrace|--offline|-Pgreeting=hello, world|--continue",
                "assembleDebug|--stacktrace|--offline|-Pgreeting=hello, world|--continue"}));
  EXPECT_LT(r.out.find("build apk for distro: `gamma`"),
            r.out.find("build apk for distro: `alpha`"));
  // Sorted by name, so alpha comes first here although gamma was built first.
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
  // Other text may precede the message in the error stream, so only the part from the last "Error:
  // " on is compared. The exit status 2 is the one asked for through STANDIN_GRADLE_FAIL.
  EXPECT_EQ(r.err.substr(r.err.rfind("Error: ")), "Error: exit status 2\n");
  const auto apks = Collected();
  ASSERT_EQ(apks.size(), 1u);
  EXPECT_EQ(apks[0].first.rfind("alpha_", 0), 0u);
  // The failure for beta ends the whole run, so gamma is not even packed.
  EXPECT_EQ(r.out.find("start setup for gamma"), std::string::npos);
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(AndroidProject, BuildWithoutGradleFailsBeforeAnyPack) {
  fs::remove(Path("project/gradlew"));
  // The narrow PATH keeps a Gradle installed elsewhere on the machine from taking the place of the
  // removed ./gradlew.
  const RunResult r = Mivra({"android", "build"}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unable to find gradle, Please install gradle 6.9.4 from "
            "https://gradle.org/install/\n");
  EXPECT_FALSE(ParameterRequests().empty());  // the fetch came first
  EXPECT_FALSE(Exists("project/MivraSDK"));
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace mivra::test
