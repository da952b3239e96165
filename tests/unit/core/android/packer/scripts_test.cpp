/*
 * Checks the text of the generated Gradle scripts and the way they are written to disk. The render
 * tests build a record in memory with Data(), Merged() or Signing() and compare the output, mostly
 * as one whole string, so that spacing, quotes and order count too. The GenTemplateTest cases then
 * write files in a temporary folder and look at modes, replacement and error messages. Those cases
 * depend on the process umask, which the fixture sets and restores.
 */
#include "core/android/packer/scripts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/android/packer/packer.hpp"
#include "core/config/settings.hpp"
#include "packer_fixture.hpp"

namespace mivra::core::android::packer {
namespace {

namespace fs = std::filesystem;

GradleTemplateData Data(const std::string& distro, Gradle gradle) {
  return GradleTemplateData{distro, std::move(gradle), {}};
}

// Holds the least the scripts need. The packaging record is present but empty, which renders as an
// empty packagingOptions block; resetting it is what leaves the block out.
Gradle Merged(const std::string& application_id) {
  Gradle g;
  g.ApplicationId = application_id;
  g.SigningVersion = "release";
  g.PackagingOptions.emplace();
  return g;
}

// In a double-quoted Groovy string a dollar sign starts interpolation and a quote ends the text,
// so both need a backslash, as does the backslash itself. Line breaks become the two characters \n
// or \r. Tabs and non-ASCII text pass unchanged.
TEST(GroovyEscaping, ValuesInsideDoubleQuotesAreTakenLiterally) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain-1.0", "plain-1.0"},
      {"a\"b", "a\\\"b"},
      {"${rootProject.rootDir}", "\\${rootProject.rootDir}"},
      {"back\\slash", "back\\\\slash"},
      {"line\nfeed\rreturn", "line\\nfeed\\rreturn"},
      {"it's 中文\t", "it's 中文\t"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeGroovyString(c.in), c.want) << c.in;
  // Each line feed or carriage return becomes one space, so the closing \r\n gives two. A break
  // left in place would end the // comment and turn the rest of the name into script code.
  EXPECT_EQ(CommentText("a\nb\rc\r\n"), "a b c  ");
}

TEST(MivraSDKGradle, MinimalRecordGivesTheEighteenLines) {
  const std::string got = RenderMivraSDKGradle(Data("alpha", Merged("com.example.alpha")));
  // With no SDK versions, placeholders or resource values set, their lines are absent altogether.
  // ${project.rootDir} carries no backslash because it belongs to the template and Gradle has to
  // evaluate it.
  EXPECT_EQ(got,
            "// Generate by Mivra for alpha\n"
            "android {\n"
            "    defaultConfig {\n"
            "        ndk {\n"
            "            abiFilters \"arm64-v8a\"\n"
            "        }\n"
            "        applicationId \"com.example.alpha\"\n"
            "        packagingOptions {\n"
            "        }\n"
            "    }\n"
            "\n"
            "    sourceSets {\n"
            "        main {\n"
            "            res.srcDirs += [\"${project.rootDir}/MivraSDK/res\"]\n"
            "            assets.srcDirs += [\"${project.rootDir}/MivraSDK/assets\"]\n"
            "        }\n"
            "    }\n"
            "}\n");
}

TEST(MivraSDKGradle, EveryOptionalLine) {
  // Unlike the template's own ${project.rootDir}, a dollar sign in a value must come out escaped,
  // here as \$game.
  Gradle g = Merged("com.example.$game");
  g.TargetSDKVersion = 34;
  // The placeholders are given as b, a and rendered as a, b, in key order. The resource values
  // below keep the order given, with "string" ahead of "bool".
  g.ManifestPlaceholders = {{"b", "2"}, {"a", "say \"hi\""}};
  g.ResValues = {{"string", "app_name", "Game\nOne"}, {"bool", "flag", "true"}};
  g.PackagingOptions->PickFirsts = {"lib/**/libc++_shared.so"};
  g.PackagingOptions->Excludes = {"META-INF/*.kotlin_module", "x\\y"};
  // This entry adds no line to the expected script. The excludes are rendered ahead of the
  // pickFirsts, whatever the order of assignment here.
  g.PackagingOptions->DoNotStrips = {"*/arm64-v8a/libgame.so"};
  EXPECT_EQ(RenderMivraSDKGradle(Data("beta\nname", g)),
            "// Generate by Mivra for beta name\n"
            "android {\n"
            "    defaultConfig {\n"
            "        ndk {\n"
            "            abiFilters \"arm64-v8a\"\n"
            "        }\n"
            "        targetSdkVersion 34\n"
            "        applicationId \"com.example.\\$game\"\n"
            "        manifestPlaceholders = [\n"
            "            a: \"say \\\"hi\\\"\",\n"
            "            b: \"2\",\n"
            "        ]\n"
            "        resValue(\"string\", \"app_name\", \"Game\\nOne\")\n"
            "        resValue(\"bool\", \"flag\", \"true\")\n"
            "        packagingOptions {\n"
            "            exclude \"META-INF/*.kotlin_module\"\n"
            "            exclude \"x\\\\y\"\n"
            "            pickFirst \"lib/**/libc++_shared.so\"\n"
            "        }\n"
            "    }\n"
            "\n"
            "    sourceSets {\n"
            "        main {\n"
            "            res.srcDirs += [\"${project.rootDir}/MivraSDK/res\"]\n"
            "            assets.srcDirs += [\"${project.rootDir}/MivraSDK/assets\"]\n"
            "        }\n"
            "    }\n"
            "}\n");

  // Minimum SDK alone; no packaging record at all leaves the block out.
  g = Merged("a.b");
  g.MinSDKVersion = 21;
  g.PackagingOptions.reset();
  const std::string got = RenderMivraSDKGradle(Data("x", g));
  // Searching for one run of lines pins the order as well: the SDK line follows the end of the ndk
  // block and precedes the application id, and defaultConfig closes right after that.
  EXPECT_NE(got.find("        }\n        minSdkVersion 21\n        applicationId \"a.b\"\n    }\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("targetSdkVersion"), std::string::npos);
  EXPECT_EQ(got.find("packagingOptions"), std::string::npos);
}

TEST(MivraSDKDepsGradle, DependenciesThenCustomLines) {
  Gradle g = Merged("a.b");
  // The flag before the configuration name decides whether "{ force = true }" is added. The spaces
  // around 3.5.2 are kept, so the version is not trimmed.
  g.Dependencies = {{"com.norvex.sdk.app", "mivra", "1.4.0", false, "api"},
                    {"com.norvex.sdk.app", "qq", " 3.5.2 ", true, "implementation"}};
  // A custom line is copied as it stands, with only the indentation added; its quotes are not
  // escaped as values elsewhere are.
  g.CustomDependencies = {"implementation 'androidx.core:core:1.12.0'"};
  EXPECT_EQ(RenderMivraSDKDepsGradle(Data("alpha", g)),
            "// Generate by Mivra for alpha\n"
            "dependencies {\n"
            "    api(\"com.norvex.sdk.app:mivra:1.4.0\")\n"
            "    implementation(\"com.norvex.sdk.app:qq: 3.5.2 \") { force = true }\n"
            "    implementation 'androidx.core:core:1.12.0'\n"
            "}\n");
  // With nothing to list, the script still holds an empty dependencies block.
  EXPECT_EQ(RenderMivraSDKDepsGradle(Data("game-only", Merged("a.b"))),
            "// Generate by Mivra for game-only\ndependencies {\n}\n");
}

TEST(MivraSDKRepoGradle, TheEightRepositoriesWithTheirQuotes) {
  const auto& r = config::settings::MavenRepositories;
  // Doubled braces are fmt's way to write a single one; a lone pair takes the next address. The
  // addresses come from the settings, but their order and the kind of quotes around each are fixed
  // here. The heading reads "Generated by", where the Gradle and dependency scripts have "Generate
  // by".
  const std::string want = fmt::format(
      "// Generated by Mivra for alpha\n"
      "allprojects {{\n"
      "    repositories {{\n"
      "        // Orvane Maven\n"
      "        maven {{ url \"{}\" }}\n"
      "\n"
      "        google()\n"
      "        mavenCentral()\n"
      "\n"
      "        // JitPack\n"
      "        maven {{ url \"{}\" }}\n"
      "\n"
      "        // Honor\n"
      "        maven {{ url '{}' }}\n"
      "\n"
      "        // Huawei\n"
      "        maven {{ url '{}' }}\n"
      "\n"
      "        // 字节跳动\n"
      "        maven {{ url '{}' }}\n"
      "        maven {{ url '{}' }}\n"
      "        maven {{ url \"{}\" }}\n"
      "\n"
      "        // 热力引擎\n"
      "        maven {{ url \"{}\" }}\n"
      "    }}\n"
      "}}\n",
      r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  EXPECT_EQ(RenderMivraSDKRepoGradle(Data("alpha", Merged("a.b"))), want);
}

// The password appears twice, for the store and for the key, and holds one of each character that
// needs escaping: quote, dollar sign, backslash and line feed.
SigningTemplateData Signing(const std::string& version) {
  return SigningTemplateData{"alpha", "MivraSDK/1001.jks", "p\"a$s\\s\nx",
                             "key",   "p\"a$s\\s\nx",      version};
}

TEST(MivraSDKSigningGradle, BothConfigurationsAndTheBuildTypes) {
  const std::string password = "p\\\"a\\$s\\\\s\\nx";  // escaped for Groovy
  EXPECT_EQ(RenderMivraSDKSigningGradle(Signing("release")),
            ExpectedSigningScript("alpha", "MivraSDK/1001.jks", password, "key"));
  // An empty signing version leaves out the build types, while the rest of the script stays the
  // same.
  EXPECT_EQ(RenderMivraSDKSigningGradle(Signing("")),
            ExpectedSigningScript("alpha", "MivraSDK/1001.jks", password, "key",
                                  /*with_build_types=*/false));
}

// The umask belongs to the whole process. It is set to 022 so that the expected modes do not
// depend on the shell that started the tests, and put back afterwards so that later tests in the
// same process are not affected.
class GenTemplateTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    PackerTest::TearDown();
  }
  mode_t old_mask_ = 0;
};

TEST_F(GenTemplateTest, ModesFoldersAndWholeReplacement) {
  // 0666 before the umask.
  ASSERT_TRUE(GenTemplate("out/values/a.xml", "first version, long\n").ok());
  // 0666 with the bits of 022 taken away is 0644; for the folders created on the way, 0777 becomes
  // 0755.
  EXPECT_EQ(test::FileMode(Path("out/values/a.xml")), 0644);
  EXPECT_EQ(test::FileMode(Path("out/values")), 0755);
  // With nothing masked the full 0666 shows, which proves that 0644 above came from the umask and
  // is not a fixed mode.
  umask(0);
  ASSERT_TRUE(GenTemplate("b.gradle", "x\n").ok());
  EXPECT_EQ(test::FileMode(Path("b.gradle")), 0666);
  umask(022);

  // Rendering into an existing file replaces all of it and keeps its mode.
  ASSERT_TRUE(GenTemplate("out/values/a.xml", "short\n").ok());
  // The new text is shorter than the old, so a write without truncation would leave the tail of
  // the first version behind.
  EXPECT_EQ(Read("out/values/a.xml"), "short\n");

  // The signing script is owner-only, also when it existed before.
  Write("MivraSDKSigning.gradle", "old content that is longer\n");
  // Starting from 0644 matters: the mode passed when opening a file applies only to one being
  // created, so an existing script needs its mode changed explicitly.
  fs::permissions(Path("MivraSDKSigning.gradle"), fs::perms(0644));
  ASSERT_TRUE(GenTemplate("MivraSDKSigning.gradle", "new\n", TemplateMode::OwnerOnly).ok());
  EXPECT_EQ(test::FileMode(Path("MivraSDKSigning.gradle")), 0600);
  EXPECT_EQ(Read("MivraSDKSigning.gradle"), "new\n");
  ASSERT_TRUE(GenTemplate("fresh.gradle", "s\n", TemplateMode::OwnerOnly).ok());
  EXPECT_EQ(test::FileMode(Path("fresh.gradle")), 0600);

  // A folder in the file's place is an error.
  fs::create_directories(Path("dir.gradle"));
  const auto st = GenTemplate("dir.gradle", "x\n");
  ASSERT_FALSE(st.ok());
  // The path appears as it was passed in, not as an absolute one.
  EXPECT_EQ(st.error().Message(), "open dir.gradle: is a directory");
}

TEST_F(GenTemplateTest, CreateGradleFileWritesTheSetAndNamesTheFailingFile) {
  DistroPacker packer;
  packer.options.DistroName = "alpha";
  // The three files are compared with the render functions directly, so this test covers names and
  // wiring and leaves the wording to the tests above.
  ASSERT_TRUE(packer.createGradleFile(Merged("a.b"), Gradle6TemplateSet()).ok());
  EXPECT_EQ(Read("MivraSDK.gradle"), RenderMivraSDKGradle(Data("alpha", Merged("a.b"))));
  EXPECT_EQ(Read("MivraSDKDeps.gradle"), RenderMivraSDKDepsGradle(Data("alpha", Merged("a.b"))));
  EXPECT_EQ(Read("MivraSDKRepo.gradle"), RenderMivraSDKRepoGradle(Data("alpha", Merged("a.b"))));

  // Puts a folder where the dependency script was, so that opening it for writing must fail. The
  // file has to be removed first, since a folder cannot be renamed over a file.
  fs::create_directories(Path("MivraSDKDeps.gradle.d"));
  fs::remove(Path("MivraSDKDeps.gradle"));
  fs::rename(Path("MivraSDKDeps.gradle.d"), Path("MivraSDKDeps.gradle"));
  const auto st = packer.createGradleFile(Merged("a.b"), Gradle7TemplateSet());
  ASSERT_FALSE(st.ok());
  // The outer text names the script being generated, the inner one the path that failed to open.
  EXPECT_EQ(st.error().Message(),
            "error generating template for MivraSDKDeps.gradle: open MivraSDKDeps.gradle: is a "
            "directory");
}

}  // namespace
}  // namespace mivra::core::android::packer
