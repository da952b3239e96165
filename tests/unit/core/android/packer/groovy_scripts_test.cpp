// The generated scripts are run through Groovy itself, with a stand-in for
// Gradle's DSL that records what each call was given: every value must come
// back exactly as it went in.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/android/packer/scripts.hpp"
#include "core/config/settings.hpp"
#include "core/platform/process.hpp"
#include "packer_fixture.hpp"

namespace mivra::core::android::packer {
namespace {

using nlohmann::json;

// An absolute path from the source tree, because groovy is started with the temporary folder as
// its working directory.
const std::string kRecorder = std::string(MIVRA_SOURCE_DIR) +
                              "/tests/unit/core/android/packer/testdata/gradle_dsl_recorder.groovy";

class GroovyScriptsTest : public PackerTest {
 protected:
  void SetUp() override {
    PackerTest::SetUp();
    if (!test::OnPath("groovy"))
      GTEST_FAIL() << "groovy is not installed (scripts/install-deps installs it)";
  }

  // Runs the recorder over the files; gives back its JSON.
  json Record(const std::vector<std::string>& files) {
    // The recorder is the script groovy runs; the generated files follow as its arguments and are
    // found by their bare names through options.cwd.
    std::vector<std::string> argv{"groovy", kRecorder};
    argv.insert(argv.end(), files.begin(), files.end());
    test::RunOptions options;
    options.cwd = dir_;
    // Debian's Groovy 2.4 runs on the default JDK.
    if (std::filesystem::exists("/usr/lib/jvm/default-java")) {
      options.env["JAVA_HOME"] = "/usr/lib/jvm/default-java";
    }
    const test::RunResult r = test::RunCommand(argv, options);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions turned off, broken output gives a discarded value instead of a throw; the
    // is_object check in the test then reports it.
    return json::parse(r.out, nullptr, false);
  }
};

// A password with every character that means something in a Groovy string.
const std::string kPassword = "p\"a$s{s}\\w\no'rd${rootProject.rootDir}\r";

// Feeds all four generated scripts to one recorder run. The recorder answers with an object from
// file name to a list of [call path, arguments] in call order, so the comparisons pin the order of
// the calls as well as their values.
TEST_F(GroovyScriptsTest, ValuesComeBackLiterally) {
  const std::string alias = "key \"alias\" $x";
  // The same password is used for the store and for the key, so both places in the template have
  // to escape it.
  SigningTemplateData signing{"alpha",  "MivraSDK/game$1.jks", kPassword, alias, kPassword,
                              "release"};
  ASSERT_TRUE(GenTemplate("MivraSDKSigning.gradle", RenderMivraSDKSigningGradle(signing)).ok());

  Gradle g;
  g.ApplicationId = "com.example.$game";
  g.TargetSDKVersion = 34;
  g.MinSDKVersion = 21;
  g.SigningVersion = "release";
  g.ManifestPlaceholders = {{"qq_app_id", "11\"04$x\\"}, {"channel", "a\nb"}};
  g.ResValues = {{"string", "game_name", "Demo <Alpha> & \"Co\" ${x}"}};
  // The packaging options are an optional that starts out empty and has to be filled before its
  // members can be set.
  g.PackagingOptions.emplace();
  g.PackagingOptions->Excludes = {"META-INF/$x"};
  g.PackagingOptions->PickFirsts = {"lib\\x.so"};
  g.Dependencies = {{"com.norvex.sdk.app", "mivra", "1.4.0$", false, "api"},
                    {"com.norvex.sdk.app", "qq", "3.5\"2", true, "api"}};
  // The line break in the first field must not disturb the scripts: they still have to run, and
  // neither half of it may show up among the recorded calls.
  const GradleTemplateData data{"alpha\nbeta", g, {"qq", "sdk"}};
  ASSERT_TRUE(GenTemplate("MivraSDK.gradle", RenderMivraSDKGradle(data)).ok());
  ASSERT_TRUE(GenTemplate("MivraSDKDeps.gradle", RenderMivraSDKDepsGradle(data)).ok());
  ASSERT_TRUE(GenTemplate("MivraSDKRepo.gradle", RenderMivraSDKRepoGradle(data)).ok());

  const json got = Record(
      {"MivraSDKSigning.gradle", "MivraSDK.gradle", "MivraSDKDeps.gradle", "MivraSDKRepo.gradle"});
  ASSERT_TRUE(got.is_object()) << got;

  json want_signing = json::array();
  // Both signing configurations carry the same store and credentials and have v1 signing on; v2
  // signing is on for release alone.
  for (const std::string config : {"v1", "release"}) {
    const std::string p = "android.signingConfigs." + config + ".";
    want_signing.push_back({p + "storeFile", {"file:/ROOT/MivraSDK/game$1.jks"}});
    // If the ${rootProject.rootDir} inside the password were interpolated, a path would be
    // recorded here instead of the literal text.
    want_signing.push_back({p + "storePassword", {kPassword}});
    want_signing.push_back({p + "keyAlias", {alias}});
    want_signing.push_back({p + "keyPassword", {kPassword}});
    want_signing.push_back({p + "v1SigningEnabled", {true}});
    want_signing.push_back({p + "v2SigningEnabled", {config == "release"}});
  }
  // Both build types, debug included, sign with the release configuration.
  want_signing.push_back({"android.buildTypes.debug.signingConfig", {"signingConfigs.release"}});
  want_signing.push_back({"android.buildTypes.release.signingConfig", {"signingConfigs.release"}});
  EXPECT_EQ(got["MivraSDKSigning.gradle"], want_signing);

  const json want_android = json::parse(R"([
    ["android.defaultConfig.ndk.abiFilters", ["arm64-v8a"]],
    ["android.defaultConfig.targetSdkVersion", [34]],
    ["android.defaultConfig.minSdkVersion", [21]],
    ["android.defaultConfig.applicationId", ["com.example.$game"]],
    ["android.defaultConfig.manifestPlaceholders", [{"channel": "a\nb", "qq_app_id": "11\"04$x\\"}]],
    ["android.defaultConfig.resValue", ["string", "game_name", "Demo <Alpha> & \"Co\" ${x}"]],
    ["android.defaultConfig.packagingOptions.exclude", ["META-INF/$x"]],
    ["android.defaultConfig.packagingOptions.pickFirst", ["lib\\x.so"]],
    ["android.sourceSets.main.res.srcDirs", [["/ROOT/MivraSDK/res"]]],
    ["android.sourceSets.main.assets.srcDirs", [["/ROOT/MivraSDK/assets"]]]
  ])");
  EXPECT_EQ(got["MivraSDK.gradle"], want_android);

  // A forced dependency is recorded as two calls, the coordinate and then force; mivra, which is
  // not forced, has just the first.
  const json want_deps = json::parse(R"([
    ["dependencies.api", ["com.norvex.sdk.app:mivra:1.4.0$"]],
    ["dependencies.api", ["com.norvex.sdk.app:qq:3.5\"2"]],
    ["dependencies.api.force", [true]]
  ])");
  EXPECT_EQ(got["MivraSDKDeps.gradle"], want_deps);

  // The first configured repository comes before google and mavenCentral, and the others after
  // them: three entries would give url 0, google, mavenCentral, url 1, url 2. The urls are read
  // from the settings, so the list can change without this test, as long as it has at least one
  // entry.
  json want_repo = json::array();
  const auto& r = config::settings::MavenRepositories;
  const auto url = [&](size_t i) {
    return json::array({"allprojects.repositories.maven.url", {std::string(r[i])}});
  };
  want_repo.push_back(url(0));
  // Written as json::array() because an empty brace list would not stand for an empty argument
  // list.
  want_repo.push_back({"allprojects.repositories.google", json::array()});
  want_repo.push_back({"allprojects.repositories.mavenCentral", json::array()});
  for (size_t i = 1; i < r.size(); ++i) want_repo.push_back(url(i));
  EXPECT_EQ(got["MivraSDKRepo.gradle"], want_repo);
}

}  // namespace
}  // namespace mivra::core::android::packer
