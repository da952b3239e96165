// Finding Gradle on Windows, run under Windows (or Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "core/android/builder/gradle.hpp"
#include "core/platform/env.hpp"
#include "core/platform/files.hpp"
#include "core/platform/temp_files.hpp"

namespace mivra::core::android::builder {
namespace {

// Points GRADLE_HOME at a scratch folder and calls LookupGradle once for each file name, checking
// which names count as a launcher when PATHEXT lists .COM, .EXE, .BAT and .CMD. Both variables
// belong to the whole process, so their earlier values are read first and written back at the end
// through the same setter, where nullopt removes the variable.
void SetVariable(const char* name, const std::optional<std::string>& value) {
  SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

TEST(GradleOnWindows, GradleHomeBinWithOnlyABatchFileIsFoundThroughPathext) {
  auto dir = platform::TempDir::Create("mivra-gradle-");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  // Written with backslashes only, as GRADLE_HOME is set on Windows: the
  // launcher's path is the variable's folder as it stands.
  std::string home = dir->path() + "\\gradle-home";
  std::replace(home.begin(), home.end(), '/', '\\');
  const auto old_home = platform::GetEnv("GRADLE_HOME");
  const auto old_pathext = platform::GetEnv("PATHEXT");
  SetVariable("GRADLE_HOME", home);
  SetVariable("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  struct Case {
    std::string file;  // the only file in GRADLE_HOME\bin
    bool found;
  };
  for (const Case& c : std::vector<Case>{{"gradle.bat", true},
                                         {"gradle.cmd", true},
                                         {"gradle.BAT", true},
                                         {"gradle.txt", false},
                                         {"gradlew.bat", false}}) {
    // Emptying the folder keeps the previous case's launcher from answering for this one. It has
    // to succeed on the first pass too, when the folder does not exist yet.
    ASSERT_TRUE(platform::RemoveAll(home).ok());
    ASSERT_TRUE(platform::WriteFile(home + "\\bin\\" + c.file, "@exit /b 0\r\n").ok());
    auto gradle = LookupGradle();
    if (c.found) {
      ASSERT_TRUE(gradle.ok()) << c.file << ": " << gradle.error().Message();
      // The result carries no extension and a forward slash before the name: gradle.bat is
      // reported as \bin/gradle under the home folder.
      EXPECT_EQ(*gradle, home + "\\bin/gradle") << c.file;
    } else {
      ASSERT_FALSE(gradle.ok()) << c.file;
      EXPECT_EQ(gradle.error().Message(), "'gradle' not found in GRADLE_HOME/bin") << c.file;
    }
  }
  SetVariable("GRADLE_HOME", old_home);
  SetVariable("PATHEXT", old_pathext);
}

}  // namespace
}  // namespace mivra::core::android::builder
