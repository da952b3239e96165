#include "core/android/builder/builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/in_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::builder {
namespace {
namespace fs = std::filesystem;

const std::string kStandIn = std::string(MIVRA_TEST_SUPPORT_DIR) + "/standin-gradle";

// The project folder "project" of the test folder (not the working
// directory: the builder works in the project root it is given), with a
// controlled environment.
class GradleProject : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(Path("project/app"));
    SetEnv("GRADLE_HOME", std::nullopt);
    SetEnv("PATH", "/usr/bin:/bin");
    SetEnv("STANDIN_GRADLE_LOG", Path("gradle.log"));
  }
  core::provider::Workspace Workspace() { return test::TestWorkspace(printed_, Path("project")); }
  std::string Printed() {
    std::string text = printed_.Text();
    printed_.Clear();
    return text;
  }
  void InstallStandIn(const std::string& relative) {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    fs::copy_file(kStandIn, Path(relative));
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(Read("gradle.log"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  std::vector<std::string> Collected() const {
    std::vector<std::string> names;
    if (!fs::exists(Path("project/APKs"))) return names;
    for (const auto& e : fs::directory_iterator(Path("project/APKs")))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::StringStream printed_;
};

TEST_F(GradleProject, LookupOrder) {
  const std::string page =
      "unable to find gradle, Please install gradle 6.9.4 from https://gradle.org/install/";
  EXPECT_EQ(LookupGradle(Workspace()).error().Message(), page);

  InstallStandIn("tools/gradle");  // on PATH only
  SetEnv("PATH", Path("tools") + ":/usr/bin:/bin");
  EXPECT_EQ(*LookupGradle(Workspace()), Path("tools/gradle"));

  InstallStandIn("project/gradlew");  // the wrapper wins over PATH
  EXPECT_EQ(*LookupGradle(Workspace()), "./gradlew");
  fs::permissions(Path("project/gradlew"),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(*LookupGradle(Workspace()), Path("tools/gradle"));  // not executable: not a wrapper

  SetEnv("GRADLE_HOME", Path("gradle-home"));  // set: nothing else is looked at
  EXPECT_EQ(LookupGradle(Workspace()).error().Message(),
            "unable to find gradle at GRADLE_HOME/bin, please check the path");
  fs::create_directories(Path("gradle-home/bin"));
  EXPECT_EQ(LookupGradle(Workspace()).error().Message(), "'gradle' not found in GRADLE_HOME/bin");
  InstallStandIn("gradle-home/bin/gradle");
  EXPECT_EQ(*LookupGradle(Workspace()), Path("gradle-home/bin/gradle"));
  SetEnv("GRADLE_HOME", "");  // empty still counts as set
  EXPECT_EQ(LookupGradle(Workspace()).error().Message(),
            "unable to find gradle at GRADLE_HOME/bin, please check the path");
}

// Gradle inherits the current folder: it is not looked up and handed over,
// so a folder whose path cannot be read back (removed meanwhile) still works.
TEST_F(GradleProject, RunsInTheCurrentFolderWithoutLookingItUp) {
  InstallStandIn("gradle-home/bin/gradle");
  SetEnv("GRADLE_HOME", Path("gradle-home"));
  fs::create_directories(Path("project/gone"));
  const test::ScopedWorkingDir in_gone(Path("project/gone"));
  fs::remove(Path("project/gone"));
  // No project root: the project is the current folder.
  auto gradle = NewGradle(test::TestWorkspace(printed_));
  ASSERT_TRUE(gradle.ok()) << gradle.error().Message();
  const Status ran = gradle->Run({"clean", "--quiet"});
  ASSERT_TRUE(ran.ok()) << ran.error().Message();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(Calls()[0].ends_with("|clean|--quiet")) << Calls()[0];
}

TEST_F(GradleProject, ReleaseBuildPassesOptionsAndCollectsTheApk) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder(Workspace());
  ASSERT_TRUE(builder.ok());
  ASSERT_TRUE(builder->Clean().ok());
  const Status built =
      builder->Build({"alpha", false, false, {"--offline", "-Pname=with space", "--continue"}});
  const std::string out = Printed();
  ASSERT_TRUE(built.ok()) << built.error().Message();

  // Gradle ran in the project folder.
  const std::string cwd = fs::canonical(Path("project")).string();
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                cwd + "|clean|--quiet",
                cwd + "|assembleRelease|--stacktrace|--offline|-Pname=with space|--continue"}));
  const auto collected = Collected();
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_TRUE(std::regex_match(collected[0],
                               std::regex(R"(alpha_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_release\.apk)")))
      << collected[0];
  EXPECT_EQ(Read("project/APKs/" + collected[0]), "APK release \n");
  EXPECT_EQ(out,
            "[./gradlew clean --quiet]\n"
            "build apk for distro: `alpha`\n"
            "[./gradlew assembleRelease --stacktrace --offline -Pname=with space --continue]\n"
            "copy apk from `app/build/outputs/apk/release/app-release.apk` to `APKs/" +
                collected[0] + "`\n");
}

TEST_F(GradleProject, SplitApksOfOneSecondAreAllKept) {
  InstallStandIn("project/gradlew");
  SetEnv("STANDIN_GRADLE_SPLITS", "arm64-v8a,armeabi-v7a,x86_64");
  auto builder = NewBuilder(Workspace());
  ASSERT_TRUE(builder->Build({"beta", true, true, {}}).ok());
  const auto collected = Collected();
  ASSERT_EQ(collected.size(), 3u);
  std::set<std::string> contents;
  for (const auto& name : collected) {
    EXPECT_EQ(name.rfind("beta_", 0), 0u);
    EXPECT_NE(name.find("_debug"), std::string::npos) << name;
    contents.insert(Read("project/APKs/" + name));
  }
  EXPECT_EQ(contents.size(), 3u);  // nothing was overwritten
  EXPECT_EQ(Calls().back(),
            fs::canonical(Path("project")).string() + "|clean|assembleDebug|--stacktrace");
}

TEST_F(GradleProject, OutputFolderCases) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder(Workspace());
  const std::string out_dir = "app/build/outputs/apk/release";

  // Missing output folder: the listing error.
  auto st = builder->CopyAPK({"a", false, false, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsNotFound());

  fs::create_directories(Path("project/" + out_dir));
  st = builder->CopyAPK({"a", false, false, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "missing apk in " + out_dir);

  Write("project/" + out_dir + "/output-metadata.json", "{}");
  Write("project/" + out_dir + "/app-release.APK", "caps");
  EXPECT_TRUE(builder->CopyAPK({"a", false, false, {}}).ok());
  EXPECT_EQ(Printed(), "");
  EXPECT_TRUE(Collected().empty());

  // "launcher" is used when there is no "app" folder.
  fs::rename(Path("project/app"), Path("project/launcher"));
  Write("project/launcher/build/outputs/apk/release/launcher-release.apk", "L");
  EXPECT_TRUE(builder->CopyAPK({"a", false, false, {}}).ok());
  EXPECT_EQ(Collected().size(), 1u);
}

TEST_F(GradleProject, FailuresStopBeforeCopying) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder(Workspace());
  SetEnv("STANDIN_GRADLE_FAIL", "3");
  auto st = builder->Build({"alpha", false, false, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_TRUE(Collected().empty());

  for (const char* bad : {"..", "a/b", "a\\b", ""}) {
    const size_t calls = Calls().size();
    st = builder->Build({bad, false, false, {}});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().Message().find("single path component"), std::string::npos);
    EXPECT_EQ(Calls().size(), calls);  // Gradle did not run
  }
}

// A distro name too long for the collected APK's file name is refused before
// Gradle runs; the longest one that fits builds and is collected.
TEST_F(GradleProject, DistroNamesTooLongForTheCollectedApkStopBeforeGradle) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder(Workspace());
  ASSERT_TRUE(builder.ok());
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte_name;
  for (int i = 0; i < 111; ++i) two_byte_name += e_acute;  // 222 bytes
  const struct {
    std::string distro;
    bool debug;
    size_t collected_bytes;  // 0: refused
  } cases[] = {
      // "_<19-character time>_release.apk" and room for "_99" are 35 bytes.
      {std::string(220, 'a'), false, 252}, {std::string(221, 'a'), false, 0},
      {std::string(222, 'a'), true, 252},  {std::string(223, 'a'), true, 0},
      {std::string(255, 'a'), false, 0},   {two_byte_name, false, 0},
      {two_byte_name, true, 252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.distro.size()) + (c.debug ? " debug" : " release"));
    fs::remove_all(Path("project/APKs"));
    const size_t calls = fs::exists(Path("gradle.log")) ? Calls().size() : 0;
    const Status st = builder->Build({c.distro, c.debug, false, {}});
    const std::string out = Printed();
    if (c.collected_bytes == 0) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(),
                "distro name \"" + c.distro +
                    "\" is too long to build: its APK would be collected under a name of up to " +
                    std::to_string(c.distro.size() + (c.debug ? 33 : 35)) +
                    " bytes, and a file name may have 255");
      EXPECT_EQ(out, "");
      EXPECT_EQ(fs::exists(Path("gradle.log")) ? Calls().size() : 0, calls);  // no Gradle run
      EXPECT_TRUE(Collected().empty());
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().Message();
    const auto collected = Collected();
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].size(), c.collected_bytes);
  }
}

}  // namespace
}  // namespace mivra::core::android::builder
