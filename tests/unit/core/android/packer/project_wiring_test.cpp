/*
 * Checks the edits that hook the generated Gradle scripts into an existing Android project. The
 * fixture cases write small build files into the current folder, hand the workspace from Here() to
 * an edit, then compare the file's full text or the start of the error message. The SettingsGradle
 * cases call the text functions directly on strings and touch no disk. Two properties recur:
 * running an edit a second time adds nothing, and an absent file gives an error naming a path,
 * which the caller can still recognise as "not found" where that is checked.
 */
#include "core/android/packer/project_wiring.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/android/packer/gradle7_settings_util.hpp"
#include "support/in_process.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android::packer {
namespace {
namespace fs = std::filesystem;

using Project = test::WorkingDirTest;

// The project in the current folder (these edits print nothing).
core::provider::Workspace Here() {
  // Static so that the stream outlives this call, should the workspace keep a reference to it; a
  // local stream would be gone on return.
  static test::StringStream out;
  return test::TestWorkspace(out);
}

// The table fixes the order of the rules. "allprojects" in build.gradle gives v6 even beside a
// pluginManagement section or with no settings file. Otherwise the word "plugins" gives v7, though
// here it stands in a comment. After that the settings file decides: a pluginManagement or
// dependencyResolutionManagement section means v7, neither means v6, and an absent file is an
// error. An absent build.gradle is an error whatever the settings say.
TEST_F(Project, SyntaxVersion) {
  const struct {
    std::optional<std::string> build, settings;
    std::string want;  // "error" for a failing test
  } cases[] = {
      {"allprojects {\n}\n", "pluginManagement {\n}\n", "v6"},
      {"allprojects {\n}\n", std::nullopt, "v6"},
      {"// no plugins here\n", "include ':app'\n", "v7"},
      {"apply plugin: 'x'\n", "rootProject.name='x'\n", "v6"},
      {"buildscript {}\n", "pluginManagement {\n}\n", "v7"},
      {"buildscript {}\n", "dependencyResolutionManagement {\n}\n", "v7"},
      {"buildscript {}\n", std::nullopt, "error"},
      {std::nullopt, "pluginManagement {}\n", "error"},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so a file left from the previous case would stand in for one
    // that this case wants absent. Removing a file that does not exist is no error here.
    fs::remove("build.gradle");
    fs::remove("settings.gradle");
    if (c.build) Write("build.gradle", *c.build);
    if (c.settings) Write("settings.gradle", *c.settings);
    const auto v = GetGradleSyntaxVersion(Here());
    if (c.want == "error") {
      ASSERT_FALSE(v.ok());
      EXPECT_TRUE(v.error().IsNotFound());
    } else {
      ASSERT_TRUE(v.ok()) << v.error().Message();
      EXPECT_EQ(*v, c.want) << c.build.value_or("") << "|" << c.settings.value_or("");
    }
  }
}

TEST_F(Project, ContainsFieldReadsLinesAndRefusesHugeOnes) {
  Write("a.gradle", "one\r\ntwo plugins\n");
  EXPECT_TRUE(*ContainsField("a.gradle", "plugins"));
  // The carriage return is cut from the line before the search, so a field ending in one does not
  // match the CRLF line.
  EXPECT_FALSE(*ContainsField("a.gradle", "one\r"));
  // The first line, at 70000 characters, is too long to read. The call reports that as an error
  // rather than "not found", although the field stands alone on the next line.
  Write("big.gradle", std::string(70000, 'x') + "\nplugins\n");
  EXPECT_FALSE(ContainsField("big.gradle", "plugins").ok());
}

TEST_F(Project, ReferencesAreAppendedOnceWithLineFeeds) {
  // The file already names MivraSDK.gradle, but in a comment, and has no final line feed. The
  // commented line counts as present, so just the signing and dependency references are added,
  // after a line feed that closes the open last line.
  Write("app/build.gradle",
        "android {\n}\n// apply from: (\"${rootProject.rootDir}/MivraSDK.gradle\")");
  Write("build.gradle", "allprojects {\n}\n");
  ASSERT_TRUE(insertSDKGradleReferences(Here(), "app").ok());
  // The repeated call must find its own lines and leave both files alone; the comparisons below
  // would show a doubled reference.
  ASSERT_TRUE(insertSDKGradleReferences(Here(), "app").ok());
  EXPECT_EQ(Read("app/build.gradle"),
            "android {\n}\n// apply from: (\"${rootProject.rootDir}/MivraSDK.gradle\")\n"
            "apply from: (\"${rootProject.rootDir}/MivraSDKSigning.gradle\")\n"
            "apply from: (\"${rootProject.rootDir}/MivraSDKDeps.gradle\")\n");
  EXPECT_EQ(Read("build.gradle"),
            "allprojects {\n}\napply from: (\"${rootProject.rootDir}/MivraSDKRepo.gradle\")\n");

  // Newer layout: the root build.gradle stays as it is.
  Write("launcher/build.gradle", "");
  ASSERT_TRUE(insertSDKGradle7References(Here(), "launcher").ok());
  EXPECT_EQ(Read("build.gradle"),
            "allprojects {\n}\napply from: (\"${rootProject.rootDir}/MivraSDKRepo.gradle\")\n");
  // An empty file gets the three references without a blank line in front: the separating line
  // feed is needed only after an unfinished line.
  EXPECT_EQ(Read("launcher/build.gradle"), std::string(kMainReference) + "\n" + kSigningReference +
                                               "\n" + kDependenciesReference + "\n");
}

TEST_F(Project, MissingBuildFilesNameTheModule) {
  // Neither file exists, and the error names the module's one, so that file is handled before the
  // root build.gradle.
  auto st = insertSDKGradleReferences(Here(), "mod");
  ASSERT_FALSE(st.ok());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with". The system's own reason follows the prefix and is left unchecked.
  EXPECT_EQ(
      st.error().Message().rfind("failed to update mod/build.gradle: open mod/build.gradle: ", 0),
      0u);
  st = insertSDKGradle7References(Here(), "mod");
  EXPECT_EQ(st.error().Message().rfind("failed to update app/build.gradle: ", 0), 0u);
  Write("mod/build.gradle", "");
  // With the module file in place the edit gets past it, and the failure moves on to the root
  // build.gradle.
  st = insertSDKGradleReferences(Here(), "mod");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind("failed to update build.gradle: ", 0), 0u);
  EXPECT_FALSE(Exists("build.gradle"));  // never created
}

TEST(SettingsGradle, RepositoriesInsertedWhereMissing) {
  // The first list belongs to the pluginManagement section, the second to
  // dependencyResolutionManagement.
  const std::vector<std::string> plugins{"https://m/repository/public/"};
  const std::vector<std::string> deps{"https://m/repository/public/", "https://jitpack.io"};
  // The two sections differ in line endings, so the comparison also shows that CRLF lines are
  // passed through as they were.
  const std::string in =
      "pluginManagement {\r\n"
      "    repositories {\r\n"
      "        maven { url 'https://m/repository/public/' }\r\n"
      "        gradlePluginPortal()\r\n"
      "    }\r\n"
      "}\r\n"
      "dependencyResolutionManagement {\n"
      "    repositories {\n"
      "        google()\n"
      "        maven { url \"https://jitpack.io\" }\n"
      "    }\n"
      "}\n";
  // The plugin section already has its one address and stays as it is. In the other section
  // jitpack.io is present in double quotes, which are not recognised, so it is inserted again in
  // single quotes. New lines go directly below "repositories {", in list order and ahead of the
  // existing entries.
  const std::string out = updateRepositories(in, plugins, deps);
  EXPECT_EQ(out,
            "pluginManagement {\r\n"
            "    repositories {\r\n"
            "        maven { url 'https://m/repository/public/' }\r\n"
            "        gradlePluginPortal()\r\n"
            "    }\r\n"
            "}\r\n"
            "dependencyResolutionManagement {\n"
            "    repositories {\n"
            "        maven { url 'https://m/repository/public/' }\n"
            "        maven { url 'https://jitpack.io' }\n"
            "        google()\n"
            "        maven { url \"https://jitpack.io\" }\n"
            "    }\n"
            "}\n");
  // The inserted lines use single quotes, the form the search recognises, and that is what makes
  // the second run a no-op.
  EXPECT_EQ(updateRepositories(out, plugins, deps), out);  // a second run adds nothing
}

TEST(SettingsGradle, EdgeCases) {
  const std::vector<std::string> deps{"https://a/", "https://b"};
  // No sections: unchanged.
  EXPECT_EQ(updateRepositories("include ':app'\n", {}, deps), "include ':app'\n");
  // A trailing-slash difference is another address.
  EXPECT_EQ(
      updateRepositories("dependencyResolutionManagement {\n  repositories {\n"
                         "    maven { url 'https://a' }\n  }\n}",
                         {}, {"https://a/"}),
      "dependencyResolutionManagement {\n  repositories {\n        maven { url 'https://a/' }\n"
      "    maven { url 'https://a' }\n  }\n}");
  // A multi-line maven entry is not recognised and its brace ends the section.
  const std::string multi =
      "dependencyResolutionManagement {\n repositories {\n  maven {\n   url 'https://b'\n  }\n"
      "  maven { url 'https://a/' }\n }\n}\n";
  EXPECT_EQ(
      updateRepositories(multi, {}, deps),
      "dependencyResolutionManagement {\n repositories {\n        maven { url 'https://a/' }\n"
      "        maven { url 'https://b' }\n  maven {\n   url 'https://b'\n  }\n"
      "  maven { url 'https://a/' }\n }\n}\n");
  // Only a single quote opens an address. Without a closing quote, as on the next line, the rest
  // of the text is taken.
  EXPECT_EQ(extractURL("maven { url \"x\" }"), "");
  EXPECT_EQ(extractURL("maven { url 'x"), "x");
}

TEST_F(Project, SettingsFileIsRewrittenAndReadErrorsWrapped) {
  auto st = PackSettingGradle7File(Here());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind(
                "Error updating settings.gradle: error reading file: open settings.gradle: ", 0),
            0u);
  // The wrapped message keeps the kind of the original error, so callers can still tell an absent
  // file from another failure.
  EXPECT_TRUE(st.error().IsNotFound());
  Write("settings.gradle", "pluginManagement {\n    repositories {\n    }\n}\n");
  // This file has only a plugin section, so only the plugin address is inserted and no
  // dependencyResolutionManagement section is created.
  ASSERT_TRUE(PackSettingGradle7File(Here()).ok());
  EXPECT_EQ(Read("settings.gradle"),
            "pluginManagement {\n    repositories {\n        maven { url "
            "'https://maven.mivra.example/repository/public/' }\n    }\n}\n");

  // Saved with a UTF-8 byte-order mark, as Windows editors do: the mark is
  // the start of the file, not of its first line, and it is kept.
  const std::string bom = "\xEF\xBB\xBF";
  Write("settings.gradle", bom + "pluginManagement {\n    repositories {\n    }\n}\n");
  ASSERT_TRUE(PackSettingGradle7File(Here()).ok());
  const std::string once = Read("settings.gradle");
  EXPECT_EQ(once, bom +
                      "pluginManagement {\n    repositories {\n        maven { url "
                      "'https://maven.mivra.example/repository/public/' }\n    }\n}\n");
  ASSERT_TRUE(PackSettingGradle7File(Here()).ok());
  EXPECT_EQ(Read("settings.gradle"), once);  // a second run adds nothing
}

}  // namespace
}  // namespace mivra::core::android::packer
