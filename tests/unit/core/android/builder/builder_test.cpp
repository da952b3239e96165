#include "core/android/builder/builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_support.hpp"

namespace mivra::core::android::builder {
namespace {
namespace fs = std::filesystem;

// The folder comes from a compile-time definition, so the script is found whatever the working
// directory is.
const std::string kStandIn = std::string(MIVRA_TEST_SUPPORT_DIR) + "/standin-gradle";

// A project folder as the working directory, with a controlled environment.
class GradleProject : public test::TempDirTest {
 protected:
  // The old working directory is noted before it changes. GRADLE_HOME is cleared and PATH cut down
  // so that a Gradle installed on the machine is not picked up; the lookup test relies on /usr/bin
  // and /bin having none.
  void SetUp() override {
    TempDirTest::SetUp();
    old_cwd_ = fs::current_path();
    fs::create_directories(Path("project/app"));
    fs::current_path(Path("project"));
    SetEnv("GRADLE_HOME", std::nullopt);
    SetEnv("PATH", "/usr/bin:/bin");
    SetEnv("STANDIN_GRADLE_LOG", Path("gradle.log"));
  }
  // Leaves the project folder before the base class tears down, then undoes the variables from
  // last to first. A variable set several times thus ends with its oldest saved value, the one
  // from before the test.
  void TearDown() override {
    fs::current_path(old_cwd_);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    TempDirTest::TearDown();
  }
  // Records the old value on every call, then sets the variable, or removes it for nullopt. The
  // value is copied first because setenv may invalidate the pointer that getenv returned.
  void SetEnv(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  // Puts the script at a path below the temporary folder, creating parent folders as needed.
  // copy_file throws if the target exists, so each place can be filled only once per test.
  void InstallStandIn(const std::string& relative) {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    fs::copy_file(kStandIn, Path(relative));
  }
  // One entry per Gradle run, in order: the working directory and then the arguments, joined by
  // "|", as in "<folder>|clean|--quiet".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(Read("gradle.log"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  // Reads APKs relative to the working directory and treats a missing folder as nothing collected.
  // The names are sorted because directory iteration has no fixed order.
  std::vector<std::string> Collected() const {
    std::vector<std::string> names;
    if (!fs::exists("APKs")) return names;
    for (const auto& e : fs::directory_iterator("APKs"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path old_cwd_;
  // Variable names with their earlier values, in the order they were set; nullopt means the
  // variable did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The steps build on one another: each adds a candidate that must win over those already present,
// ending with GRADLE_HOME, which shuts out the others.
TEST_F(GradleProject, LookupOrder) {
  const std::string page =
      "unable to find gradle, Please install gradle 6.9.4 from https://gradle.org/install/";
  EXPECT_EQ(LookupGradle().error().Message(), page);

  InstallStandIn("tools/gradle");  // on PATH only
  SetEnv("PATH", Path("tools") + ":/usr/bin:/bin");
  EXPECT_EQ(*LookupGradle(), Path("tools/gradle"));

  InstallStandIn("project/gradlew");  // the wrapper wins over PATH
  // The wrapper is returned as a relative path, so it is valid only while the project is the
  // working directory.
  EXPECT_EQ(*LookupGradle(), "./gradlew");
  // All three execute bits are removed, because for root a single one is enough to make a file
  // count as executable.
  fs::permissions("gradlew", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(*LookupGradle(), Path("tools/gradle"));  // not executable: not a wrapper

  // The folder does not exist yet. The lookup must fail here although tools/gradle is still on
  // PATH, so a wrong GRADLE_HOME is reported and not passed over.
  SetEnv("GRADLE_HOME", Path("gradle-home"));  // set: nothing else is looked at
  EXPECT_EQ(LookupGradle().error().Message(),
            "unable to find gradle at GRADLE_HOME/bin, please check the path");
  fs::create_directories(Path("gradle-home/bin"));
  EXPECT_EQ(LookupGradle().error().Message(), "'gradle' not found in GRADLE_HOME/bin");
  InstallStandIn("gradle-home/bin/gradle");
  EXPECT_EQ(*LookupGradle(), Path("gradle-home/bin/gradle"));
  // An empty value does not fall back to PATH either; it gives the same error as a missing bin
  // folder.
  SetEnv("GRADLE_HOME", "");  // empty still counts as set
  EXPECT_EQ(LookupGradle().error().Message(),
            "unable to find gradle at GRADLE_HOME/bin, please check the path");
}

// Gradle inherits the current folder: it is not looked up and handed over,
// so a folder whose path cannot be read back (removed meanwhile) still works.
TEST_F(GradleProject, RunsInTheCurrentFolderWithoutLookingItUp) {
  InstallStandIn("gradle-home/bin/gradle");
  // An absolute location is needed here, since ./gradlew could not be resolved from a folder that
  // has been removed.
  SetEnv("GRADLE_HOME", Path("gradle-home"));
  fs::create_directories(Path("project/gone"));
  fs::current_path(Path("project/gone"));
  // Linux allows an empty folder to be removed while it is the working directory; asking for the
  // current path then fails, but a child process can still inherit the folder.
  fs::remove(Path("project/gone"));
  auto gradle = NewGradle();
  ASSERT_TRUE(gradle.ok()) << gradle.error().Message();
  testing::internal::CaptureStdout();
  const Status ran = gradle->Run({"clean", "--quiet"});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran.ok()) << ran.error().Message();
  ASSERT_EQ(Calls().size(), 1u);
  // Only the end is compared, because the folder in front has no path that could be predicted.
  EXPECT_TRUE(Calls()[0].ends_with("|clean|--quiet")) << Calls()[0];
}

TEST_F(GradleProject, ReleaseBuildPassesOptionsAndCollectsTheApk) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder();
  ASSERT_TRUE(builder.ok());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(builder->Clean().ok());
  // The fields are the distro, whether it is a debug build, whether to clean first, and extra
  // Gradle options. One option contains a space and must stay a single argument.
  const Status built =
      builder->Build({"alpha", false, false, {"--offline", "-Pname=with space", "--continue"}});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built.ok()) << built.error().Message();

  const std::string cwd = fs::current_path().string();
  // The log shows the real argument boundaries: "-Pname=with space" is one field, and the extra
  // options follow --stacktrace in their given order.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                cwd + "|clean|--quiet",
                cwd + "|assembleRelease|--stacktrace|--offline|-Pname=with space|--continue"}));
  const auto collected = Collected();
  ASSERT_EQ(collected.size(), 1u);
  // The name is made of the distro, a time down to the second and the build type, so the test
  // matches a pattern and not a fixed name.
  EXPECT_TRUE(std::regex_match(collected[0],
                               std::regex(R"(alpha_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_release\.apk)")))
      << collected[0];
  EXPECT_EQ(test::ReadFileOrEmpty("APKs/" + collected[0]), "APK release \n");
  // The echoed command joins the arguments with plain spaces and adds no quotes, so only the log
  // above can show where one argument ends.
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
  auto builder = NewBuilder();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(builder->Build({"beta", true, true, {}}).ok());
  testing::internal::GetCapturedStdout();
  const auto collected = Collected();
  ASSERT_EQ(collected.size(), 3u);
  std::set<std::string> contents;
  for (const auto& name : collected) {
    EXPECT_EQ(name.rfind("beta_", 0), 0u);
    EXPECT_NE(name.find("_debug"), std::string::npos) << name;
    contents.insert(test::ReadFileOrEmpty("APKs/" + name));
  }
  // Counting distinct contents proves that each of the three files survived; three names alone
  // could hold copies of the same APK.
  EXPECT_EQ(contents.size(), 3u);  // nothing was overwritten
  // With the clean flag set, clean and assembleDebug go into a single Gradle run, unlike Clean(),
  // which starts its own run with --quiet.
  EXPECT_EQ(Calls().back(), fs::current_path().string() + "|clean|assembleDebug|--stacktrace");
}

TEST_F(GradleProject, OutputFolderCases) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder();
  const std::string out_dir = "app/build/outputs/apk/release";

  // Missing output folder: the listing error.
  auto st = builder->CopyAPK({"a", false, false, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsNotFound());

  fs::create_directories(out_dir);
  st = builder->CopyAPK({"a", false, false, {}});
  ASSERT_FALSE(st.ok());
  // The folder now exists but is empty, which is a different error from a folder that cannot be
  // listed.
  EXPECT_EQ(st.error().Message(), "missing apk in " + out_dir);

  test::WriteFileOrDie(out_dir + "/output-metadata.json", "{}");
  // The extension is matched by case, so .APK is not collected. As the folder is not empty, the
  // call succeeds without copying or printing.
  test::WriteFileOrDie(out_dir + "/app-release.APK", "caps");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(builder->CopyAPK({"a", false, false, {}}).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Collected().empty());

  // "launcher" is used when there is no "app" folder.
  fs::rename("app", "launcher");
  test::WriteFileOrDie("launcher/build/outputs/apk/release/launcher-release.apk", "L");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(builder->CopyAPK({"a", false, false, {}}).ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Collected().size(), 1u);
}

TEST_F(GradleProject, FailuresStopBeforeCopying) {
  InstallStandIn("project/gradlew");
  auto builder = NewBuilder();
  SetEnv("STANDIN_GRADLE_FAIL", "3");
  testing::internal::CaptureStdout();
  auto st = builder->Build({"alpha", false, false, {}});
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "exit status 3");
  EXPECT_TRUE(Collected().empty());

  // The distro becomes part of a file name, so the parent folder, both kinds of slash and the
  // empty name are refused.
  for (const char* bad : {"..", "a/b", "a\\b", ""}) {
    // The failed build above may already be in the log, so the test compares the count before and
    // after each call.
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
  auto builder = NewBuilder();
  ASSERT_TRUE(builder.ok());
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte_name;
  // The limit is in bytes, not characters: these 111 characters take two bytes each in UTF-8 and
  // must be treated like 222 ASCII letters.
  for (int i = 0; i < 111; ++i) two_byte_name += e_acute;  // 222 bytes
  // For release, 1 + 19 + 12 bytes follow the distro, plus 3 kept for "_99", so 255 - 35 = 220 is
  // the longest name and its file has 220 + 32 = 252 bytes. "_debug.apk" is two bytes shorter, so
  // a debug name may have 222 bytes and again gives 252.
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
    // Removes what the previous case collected, so the count of one below refers to this case
    // alone.
    fs::remove_all("APKs");
    // The log appears only with the first Gradle run, so a missing file counts as zero calls.
    const size_t calls = fs::exists(Path("gradle.log")) ? Calls().size() : 0;
    testing::internal::CaptureStdout();
    const Status st = builder->Build({c.distro, c.debug, false, {}});
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.collected_bytes == 0) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(),
                "distro name \"" + c.distro +
                    "\" is too long to build: its APK would be collected under a name of up to " +
                    std::to_string(c.distro.size() + (c.debug ? 33 : 35)) +
                    " bytes, and a file name may have 255");
      // Not even the line announcing the build is printed, so the length is checked before any
      // other visible step.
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
