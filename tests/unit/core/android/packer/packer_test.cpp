// Whole packs of the sample projects (older and newer Gradle layout) from a
// data directory filled by the Android data provider from the local build
// service, with a keystore made by keytool.

#include "core/android/packer/packer.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/android/provider/data_provider.hpp"
#include "core/config/settings.hpp"
#include "packer_fixture.hpp"
#include "support/build_service_fixture.hpp"

namespace mivra::core::android::packer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Files = std::map<std::string, std::string>;

// Each test copies a sample Gradle project, runs Pack on it with a request built from fetched
// distro data, and compares the resulting files, printed lines and error text with exact
// expectations. PackTest::SetUp fills the data directory and keeps the signing key and the
// distros; Request turns one distro into a PackRequest, and a test may alter it before Run. Run
// captures the output and returns the Status. Success tests compare file contents, while failure
// tests take a snapshot of the project before Run and require an equal one after it. The project
// is the working directory, so relative paths in tests and packs resolve inside it.
const std::string kSourceSets =
    "\n"
    "    sourceSets {\n"
    "        main {\n"
    "            res.srcDirs += [\"${project.rootDir}/MivraSDK/res\"]\n"
    "            assets.srcDirs += [\"${project.rootDir}/MivraSDK/assets\"]\n"
    "        }\n"
    "    }\n"
    "}\n";

// The three lines that a pack appends to app/build.gradle, in this order. Tests compare the file
// with the sample plus exactly one copy of this block, also after a second pack, so a duplicated
// or reordered line fails.
const std::string kReferences =
    "apply from: (\"${rootProject.rootDir}/MivraSDK.gradle\")\n"
    "apply from: (\"${rootProject.rootDir}/MivraSDKSigning.gradle\")\n"
    "apply from: (\"${rootProject.rootDir}/MivraSDKDeps.gradle\")\n";

// Reads the sample from the source tree, not from the working copy that a pack edits. An
// expectation can therefore be written as the original text plus the lines the pack adds.
std::string Example(const std::string& relative) {
  return test::ReadFileOrEmpty(std::string(MIVRA_SOURCE_DIR) + "/examples/" + relative);
}

// Holds what the fetch produced for the length of one test. SetUp runs again for each test, so a
// test may damage files in the data directory without affecting the others.
class PackTest : public PackerTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because Path, used further down for the data directory, belongs
    // to it.
    PackerTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a machine without keytool
    // reports this message and not a series of confusing pack errors.
    if (!test::HaveKeytool())
      GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
    test::FixtureGame game = test::SampleGame();
    // The applog library needs its version parameter.
    game.distros[0].parameters["sdk_android_version_applog"] = "1.2.0";
    // The service is a local object and is gone when SetUp returns. Whatever the packs need later
    // must by then be on disk under platform_ or copied into the members.
    test::BuildService service(game, test::BuildService::Where::kInProcess);
    const config::Config profile{game.game_id, service.Game().build_key, service.Endpoint()};

    // GoogleTest allows one stdout capture at a time. This one is ended before the assertions
    // below, because an assertion that returned early would leave it open and break the capture in
    // Run.
    testing::internal::CaptureStdout();
    // The fetch sits in a lambda returning Status so that the TRY macros have something to return
    // on an error; SetUp itself returns void. The first failing step ends the lambda and its
    // message is shown by the assertion below.
    const Status fetched = [&]() -> Status {
      TRY_ASSIGN(provider::DataProvider data,
                 provider::NewDataProvider(Path("data"), profile, service.Connector()));
      // Setup comes before the calls that ask for the data directory, the signing key and the
      // distros, since those read what it has put in place.
      TRY(data.Setup({}));
      platform_ = data.GetDataDir();
      TRY_ASSIGN(key_, data.GetSigningKey());
      return data.IterateDistro({}, [&](const provider::Distro& d) {
        // Stored under the distro's own name, which is the key that Request looks up.
        distros_[d.DistroName] = d;
        return Ok();
      });
    }();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fetched.ok()) << fetched.error().Message();
    // Run asserts that the password is not a substring of the output. An empty string is a
    // substring of any text, so an empty password would make that check fail in every run for a
    // reason unrelated to a leak.
    ASSERT_FALSE(key_.Password.empty());
  }

  // The request for one fetched distro, as the setup command builds it.
  PackRequest Request(const std::string& name) const {
    // at() throws for a name that was not fetched, so a misspelt distro stops the test instead of
    // giving an empty request.
    const provider::Distro& d = distros_.at(name);
    PackRequest r;
    r.DataDir = platform_;
    r.GameId = "1001";
    r.DistroName = d.DistroName;
    r.Icon = d.Icon;
    // A distro without a domain list becomes a request with an empty one.
    r.Domains = d.Domains.value_or(std::vector<std::string>{});
    r.Parameters = d.Parameters;
    r.Theme = d.Theme;
    r.BundleId = d.BundleId;
    r.VariantMode = d.VariantMode;
    r.Keystore = key_.Keystore;
    r.KeystorePassword = key_.Password;
    r.KeystoreAlias = key_.KeyAlias;
    // A relative path, which works because the project is the working directory. It also appears
    // as it stands in error texts such as "failed to read AndroidManifest.xml: app: ...".
    r.ApplicationDir = "app";
    return r;
  }

  // Packs and collects standard output and standard error.
  Status Run(const PackRequest& request, std::string* out = nullptr) {
    // Both streams are captured so that the password check covers them together with the error
    // message. That check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Status st = Pack(request);
    // Text still held in the stdio buffer has to reach the captured descriptor before the capture
    // is read.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    // The keystore password never reaches any output.
    EXPECT_THAT(printed + errors + (st.ok() ? "" : st.error().Message()),
                Not(HasSubstr(key_.Password)));
    // Only standard output is handed back; standard error takes part in the password check alone.
    if (out) *out = printed;
    return st;
  }

  // Builds the whole expected MivraSDKSigning.gradle. The comparison is byte for byte, so the mix
  // of tabs and spaces in these strings is part of the expectation and must not be tidied.
  std::string SigningScript(const std::string& distro) const {
    // In a fmt format string a doubled brace prints one brace, so "${{rootProject.rootDir}}"
    // becomes "${rootProject.rootDir}" for Gradle to expand. {0} is used twice because the store
    // and the key share one password.
    const std::string keys = fmt::format(
        "\t\t\tstoreFile file(\"${{rootProject.rootDir}}/MivraSDK/1001.jks\")\n"
        "\t\t\tstorePassword \"{0}\"\n"
        "\t\t\tkeyAlias \"mivra-release\"\n"
        "\t\t\tkeyPassword \"{0}\"\n",
        key_.Password);
    // The same key block appears in both signing configs, which differ only in v2SigningEnabled:
    // false in v1, true in release. Both build types select signingConfigs.release.
    return "// Generate by Mivra for " + distro +
           "\n"
           "android {\n"
           "\tsigningConfigs {\n"
           "\t\tv1 {\n"
           "\t\t\t// 部分渠道需要二次分包或只允许使用 v1\n" +
           keys +
           "\n"
           "\t\t\tv1SigningEnabled true\n"
           "\t\t\tv2SigningEnabled false\n"
           "\t\t}\n"
           "\n"
           "\t\trelease {\n" +
           keys +
           "\n"
           "\t\t\tv1SigningEnabled true\n"
           "\t\t\tv2SigningEnabled true\n"
           "        }\n"
           "\t}\n"
           "\tbuildTypes {\n"
           "        debug {\n"
           "\t\t\tsigningConfig signingConfigs.release\n"
           "\t\t}\n"
           "\n"
           "\t\trelease {\n"
           "\t\t\tsigningConfig signingConfigs.release\n"
           "\t\t}\n"
           "\t}\n"
           "}\n";
  }

  // Every entry below `relative`: kind, permission bits, and the bytes of a
  // file or the target of a link, so that a comparison shows any change.
  using Tree = std::map<std::string, std::string>;
  Tree FullTree(const std::string& relative) const {
    Tree tree;
    const fs::path root = Path(relative);
    std::error_code ec;
    // Uses the error_code forms, so a failed step ends the loop instead of throwing. A missing
    // root sets ec at once and the loop body never runs.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // symlink_status describes the link itself. With status, a link replaced by a copy of its
      // target would look unchanged.
      const fs::file_status st = fs::symlink_status(it->path());
      // Permission bits in octal come first, so a file with mode 0600 gives "600 file " followed
      // by its bytes, and a changed mode alone makes two trees differ.
      std::string entry = fmt::format("{:o} ", static_cast<unsigned>(st.permissions()));
      if (fs::is_symlink(st)) {
        entry += "link " + fs::read_symlink(it->path()).string();
      } else if (fs::is_directory(st)) {
        entry += "dir";
      } else if (fs::is_regular_file(st)) {
        entry += "file " + test::ReadFileOrEmpty(it->path().string());
      } else {
        entry += "other";  // a named pipe is not read: that would wait for a writer
      }
      tree[fs::relative(it->path(), root).string()] = entry;
    }
    // Two walks that broke off early could compare equal, so an incomplete walk is reported as a
    // failure of its own.
    EXPECT_FALSE(ec) << ec.message();
    return tree;
  }

  // A fresh copy of a sample project as the working directory.
  void FreshProject(const std::string& example) {
    // Leaves the project before deleting it; otherwise the process would stay in a directory that
    // no longer exists.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    fs::remove_all(Path("project"));
    UseExample(example);
  }

  // The data directory that packs read from. The keystore and the bundle id certificates lie at
  // its top, and a distro's icon in a folder with the distro's name, for example
  // alpha/game_icon.png.
  std::string platform_;
  // Used by Request to fill in the keystore fields, by SigningScript for the expected text, and by
  // Run as the text that must not be printed.
  provider::SigningKey key_;
  std::map<std::string, provider::Distro> distros_;
};

// Checks a first pack in full: the printed lines, the generated scripts, the edits to the
// project's own files and the content of the SDK folder. The older layout gets its repositories
// from MivraSDKRepo.gradle, referenced by the root build.gradle.
TEST_F(PackTest, OlderLayout) {
  UseExample("android-older");
  std::string printed;
  const Status st = Run(Request("alpha"), &printed);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // Compared as a whole, so an extra line or another order fails too. alpha has no NVS provider,
  // hence the empty quotes after provider=.
  EXPECT_EQ(printed,
            "start setup for alpha\n"
            "validate Android NVS configuration, distro=alpha\n"
            "validated Android NVS configuration, distro=alpha, provider=\"\"\n"
            "finish generate android signing key, filepath=MivraSDK/1001.jks\n"
            "finish generate theme colors, filepath = MivraSDK/res/values/mivra_custom_values.xml\n"
            "finished setup for alpha\n");

  // The qq_app_id parameter turns up as a manifest placeholder. kSourceSets supplies the last
  // closing brace, the one that ends the android block opened at the top.
  EXPECT_EQ(Read("project/MivraSDK.gradle"),
            "// Generate by Mivra for alpha\n"
            "android {\n"
            "    defaultConfig {\n"
            "        ndk {\n"
            "            abiFilters \"arm64-v8a\"\n"
            "        }\n"
            "        applicationId \"com.mivra.demo.alpha\"\n"
            "        manifestPlaceholders = [\n"
            "            qq_app_id: \"1104\",\n"
            "        ]\n"
            "        packagingOptions {\n"
            "        }\n"
            "    }\n" +
                kSourceSets);
  // Versions come from the parameters: sdk_android_version_applog "1.2.0" gives applog:1.2.0, and
  // sdk_android_version "1.4.0" gives mivra:1.4.0. The lines follow the order of the domains
  // applog, qq, sdk.
  EXPECT_EQ(Read("project/MivraSDKDeps.gradle"),
            "// Generate by Mivra for alpha\n"
            "dependencies {\n"
            "    api(\"com.norvex.sdk.app:applog:1.2.0\")\n"
            "    api(\"com.norvex.sdk.app:qq:3.5.2\")\n"
            "    api(\"com.norvex.sdk.app:mivra:1.4.0\")\n"
            "}\n");
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". Only the opening is compared here. Note that this script says "Generated" where the
  // others say "Generate".
  EXPECT_EQ(Read("project/MivraSDKRepo.gradle")
                .rfind("// Generated by Mivra for alpha\nallprojects {\n", 0),
            0u);
  EXPECT_EQ(Read("project/MivraSDKSigning.gradle"), SigningScript("alpha"));
  // The script holds the keystore password in plain text, so only its owner may read it. The
  // copied keystore below is held to the same mode.
  EXPECT_EQ(test::FileMode(Path("project/MivraSDKSigning.gradle")), 0600);

  // The project's own files: references appended, settings.gradle untouched.
  EXPECT_EQ(Read("project/app/build.gradle"),
            Example("android-older/app/build.gradle") + kReferences);
  // Only the root build.gradle refers to the repository script; the other three scripts are
  // applied from the app module.
  EXPECT_EQ(Read("project/build.gradle"),
            Example("android-older/build.gradle") +
                "apply from: (\"${rootProject.rootDir}/MivraSDKRepo.gradle\")\n");
  EXPECT_EQ(Read("project/settings.gradle"), Example("android-older/settings.gradle"));
  EXPECT_THAT(Read("project/app/src/main/AndroidManifest.xml"),
              HasSubstr("android:icon=\"@mipmap/mivrasdk_ic_launcher\""));

  // The SDK folder.
  Files sdk = Snapshot("project/MivraSDK");
  // A std::map iterates in sorted order, so ElementsAre can name the files in a fixed order, and
  // any file left over in the SDK folder fails the test.
  std::vector<std::string> names;
  for (const auto& [name, content] : sdk) names.push_back(name);
  EXPECT_THAT(
      names, ElementsAre("1001.jks", "assets/MivraSDK.json", "assets/com.mivra.demo.alpha.cert.pem",
                         "res/mipmap-xxhdpi/mivrasdk_ic_launcher.png",
                         "res/values/mivra_custom_values.xml"));
  EXPECT_EQ(sdk["1001.jks"], test::ReadFileOrEmpty(platform_ + "/1001.jks"));
  EXPECT_EQ(test::FileMode(Path("project/MivraSDK/1001.jks")), 0600);
  EXPECT_EQ(sdk["res/mipmap-xxhdpi/mivrasdk_ic_launcher.png"],
            test::ReadFileOrEmpty(platform_ + "/alpha/game_icon.png"));
  EXPECT_EQ(sdk["assets/MivraSDK.json"],
            "{\n"
            "  \"distro\": \"alpha\",\n"
            "  \"variant_mode\": \"channel\",\n"
            "  \"domains\": [\n"
            "    \"applog\",\n"
            "    \"qq\",\n"
            "    \"sdk\"\n"
            "  ],\n"
            "  \"parameters\": {\n"
            "    \"game_name\": \"Demo \\u003cAlpha\\u003e \\u0026 Co\",\n"
            "    \"qq_app_id\": \"1104\",\n"
            "    \"sdk_android_version\": \"1.4.0\",\n"
            "    \"sdk_android_version_applog\": \"1.2.0\",\n"
            "    \"sdk_android_version_qq\": \"3.5.2\"\n"
            "  },\n"
            "  \"theme\": {\n"
            "    \"primary_color\": \"#FF6600\",\n"
            "    \"secondary_color\": \"#1A1A1A\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(sdk["res/values/mivra_custom_values.xml"],
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<resources>\n"
            "    <color name=\"primary_color\">#FF6600</color>\n"
            "    <color name=\"secondary_color\">#1A1A1A</color>\n"
            "</resources>\n");
}

// In the newer layout the repositories go into settings.gradle, and there is neither a repository
// script nor a change to the root build.gradle. beta also brings an NVS provider, which adds a
// dependency and a network security rule.
TEST_F(PackTest, NewerLayoutWithNVS) {
  UseExample("android-newer");
  std::string printed;
  const Status st = Run(Request("beta"), &printed);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_THAT(printed, HasSubstr("validated Android NVS configuration, distro=beta, "
                                 "provider=\"tencentcloud_v2\"\n"));
  EXPECT_THAT(printed, HasSubstr("selected Android NVS dependency: "
                                 "com.norvex.sdk.app:nvs-tencentcloud-v2:2.0.1\n"));
  // "finished setup for beta" plus its newline is 24 characters, so this position means that the
  // message is the very last thing printed.
  EXPECT_EQ(printed.rfind("finished setup for beta\n"), printed.size() - 24);

  EXPECT_FALSE(Exists("project/MivraSDKRepo.gradle"));
  // The NVS dependency comes after those of the domains. The provider name tencentcloud_v2 is
  // written with dashes in the artifact, as nvs-tencentcloud-v2.
  EXPECT_EQ(Read("project/MivraSDKDeps.gradle"),
            "// Generate by Mivra for beta\n"
            "dependencies {\n"
            "    api(\"com.norvex.sdk.app:norvex-account:2.0.1\")\n"
            "    api(\"com.norvex.sdk.app:mivra:1.4.0\")\n"
            "    api(\"com.norvex.sdk.app:weixin:6.8.0\")\n"
            "    api(\"com.norvex.sdk.app:nvs-tencentcloud-v2:2.0.1\")\n"
            "}\n");
  EXPECT_EQ(Read("project/MivraSDKSigning.gradle"), SigningScript("beta"));
  EXPECT_EQ(Read("project/build.gradle"), Example("android-newer/build.gradle"));
  EXPECT_EQ(Read("project/app/build.gradle"),
            Example("android-newer/app/build.gradle") + kReferences);

  const auto& r = config::settings::MavenRepositories;
  std::string repos;
  // Builds one line per repository in list order, indented as in settings.gradle. The expected
  // text puts the whole list under dependencyResolutionManagement but only the first address,
  // r[0], under pluginManagement.
  for (const auto& address : r) repos += fmt::format("        maven {{ url '{}' }}\n", address);
  // FAIL_ON_PROJECT_REPOS makes Gradle reject repositories declared in project build scripts,
  // which is why they must stand in this file. The added lines come before google() and
  // mavenCentral(), and Gradle searches repositories in the order they are declared.
  EXPECT_EQ(Read("project/settings.gradle"),
            fmt::format("pluginManagement {{\n"
                        "    repositories {{\n"
                        "        maven {{ url '{}' }}\n"
                        "        gradlePluginPortal()\n"
                        "        google()\n"
                        "        mavenCentral()\n"
                        "    }}\n"
                        "}}\n"
                        "dependencyResolutionManagement {{\n"
                        "    repositoriesMode.set(RepositoriesMode.FAIL_ON_PROJECT_REPOS)\n"
                        "    repositories {{\n"
                        "{}"
                        "        google()\n"
                        "        mavenCentral()\n"
                        "    }}\n"
                        "}}\n"
                        "rootProject.name = \"SampleGame\"\n"
                        "include ':app'\n",
                        r[0], repos));

  // The NVS network security rule, and the normalised parameters.
  EXPECT_TRUE(Exists("project/app/src/main/res/xml/mivrasdk_nvs_network_security_config.xml"));
  EXPECT_THAT(
      Read("project/app/src/main/AndroidManifest.xml"),
      HasSubstr("android:networkSecurityConfig=\"@xml/mivrasdk_nvs_network_security_config\""));
  const std::string json = Read("project/MivraSDK/assets/MivraSDK.json");
  EXPECT_THAT(json, HasSubstr("\"norvex_account_nvs_app_id\": \"A1\""));
  // The JSON lies in the assets folder that kSourceSets adds to the build, so it ends up inside
  // the app where it can be read. The app id may appear there, the key may not.
  EXPECT_THAT(json, Not(HasSubstr("nvs-app-key")));

  // A second pack of the same distro adds nothing anywhere, and leaves a
  // repository script of an earlier older-layout pack alone.
  Write("project/MivraSDKRepo.gradle", "// Generated by Mivra for old\n");
  // Taken after the stray repository script is written, so one comparison covers that script as
  // well as the repeated pack.
  const Files before = Snapshot("project");
  ASSERT_TRUE(Run(Request("beta")).ok());
  EXPECT_EQ(Snapshot("project"), before);
}

// Drops the account domain but keeps beta's NVS parameters. The provider parameter alone must add
// neither the dependency nor the network rule, so the manifest keeps no reference to a file that
// was not written.
TEST_F(PackTest, NVSProviderWithoutTheAccountDomainGetsNoNetworkRule) {
  UseExample("android-newer");
  PackRequest request = Request("beta");
  request.Domains = {"sdk", "weixin"};
  std::string printed;
  ASSERT_TRUE(Run(request, &printed).ok());
  EXPECT_THAT(printed, Not(HasSubstr("NVS dependency")));
  EXPECT_FALSE(Exists("project/app/src/main/res/xml"));
  EXPECT_EQ(Read("project/app/src/main/AndroidManifest.xml").find("networkSecurityConfig"),
            std::string::npos);
}

// alpha brings an icon, colours and a certificate, and gamma has none of them. Anything of alpha
// that survived the second pack would show up in the list of names.
TEST_F(PackTest, DistroAThenBLeavesOnlyBAndAddsLinesOnce) {
  UseExample("android-older");
  ASSERT_TRUE(Run(Request("alpha")).ok());
  ASSERT_TRUE(Run(Request("gamma")).ok());

  Files sdk = Snapshot("project/MivraSDK");
  std::vector<std::string> names;
  for (const auto& [name, content] : sdk) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("1001.jks", "assets/MivraSDK.json"));
  EXPECT_THAT(sdk["assets/MivraSDK.json"], HasSubstr("\"distro\": \"gamma\""));
  // An absent theme is written as null; the key itself stays in the JSON.
  EXPECT_THAT(sdk["assets/MivraSDK.json"], HasSubstr("\"theme\": null"));
  for (const char* script : {"MivraSDK.gradle", "MivraSDKDeps.gradle", "MivraSDKSigning.gradle"}) {
    EXPECT_EQ(Read(std::string("project/") + script).rfind("// Generate by Mivra for gamma\n", 0),
              0u)
        << script;
  }
  EXPECT_EQ(Read("project/MivraSDKRepo.gradle").rfind("// Generated by Mivra for gamma\n", 0), 0u);
  // Two packs for different distros still leave one copy of the references, since their text does
  // not depend on the distro.
  EXPECT_EQ(Read("project/app/build.gradle"),
            Example("android-older/app/build.gradle") + kReferences);

  // Packing the same distro again changes nothing.
  const Files before = Snapshot("project");
  std::string printed;
  ASSERT_TRUE(Run(Request("gamma"), &printed).ok());
  EXPECT_EQ(Snapshot("project"), before);
  EXPECT_THAT(printed,
              HasSubstr("skip generated icon\nskip generate theme colors: theme is empty\n"));
}

TEST_F(PackTest, BadRequestsAreRefusedBeforeTheProjectIsTouched) {
  UseExample("android-older");
  // Starts from a packed project, so the snapshot also contains an SDK folder and scripts that a
  // refused request could have removed or rewritten.
  ASSERT_TRUE(Run(Request("alpha")).ok());
  const Files before = Snapshot("project");

  // Each case spoils one field of an otherwise valid alpha request. The messages quote the value
  // with escapes, so the icon name a\b.png is reported with its backslash doubled. The last error
  // stops at "distro alpha: " because the text of the cause follows.
  const struct {
    std::function<void(PackRequest&)> change;
    std::string error;
  } cases[] = {
      {[](PackRequest& r) { r.DistroName = ".."; },
       "invalid distro name \"..\": not a single path component"},
      {[](PackRequest& r) { r.DistroName = ""; },
       "invalid distro name \"\": not a single path component"},
      {[](PackRequest& r) { r.Keystore = "../other/1001.jks"; },
       "invalid keystore name \"../other/1001.jks\": not a single path component"},
      {[](PackRequest& r) { r.Icon = "a\\b.png"; },
       "invalid icon name \"a\\\\b.png\": not a single path component"},
      {[](PackRequest& r) { r.BundleId = "com/evil"; },
       "invalid bundle id \"com/evil\": not a single path component"},
      {[](PackRequest& r) { r.Domains.push_back("Sentry"); },
       "the domain Sentry must be implemented"},
      {[](PackRequest& r) { r.Parameters["norvex_account_nvs_provider"] = "aws"; },
       "distro alpha: "},
  };
  for (const auto& c : cases) {
    // Built anew in each round, so that one case's change does not carry over into the next.
    PackRequest request = Request("alpha");
    c.change(request);
    std::string printed;
    const Status st = Run(request, &printed);
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error().Message().rfind(c.error, 0), 0u) << st.error().Message();
    EXPECT_EQ(Snapshot("project"), before) << c.error;
    EXPECT_THAT(printed, Not(HasSubstr("finished setup")));
  }

  // The NVS failure is printed and its cause kept.
  PackRequest request = Request("alpha");
  // alpha does not have the account domain, yet an unknown provider value is refused. The value is
  // checked even where a known one would have no effect.
  request.Parameters["norvex_account_nvs_provider"] = "aws";
  std::string printed;
  const Status st = Run(request, &printed);
  // Must hold before the cause is read below; without it the test would dereference an empty
  // optional.
  ASSERT_TRUE(st.error().Cause().has_value());
  // The returned message is the cause with "distro alpha: " in front. The printed line names the
  // distro in its own way and then repeats only the cause.
  EXPECT_EQ(st.error().Message(), "distro alpha: " + st.error().Cause()->Message());
  EXPECT_EQ(printed,
            "start setup for alpha\n"
            "validate Android NVS configuration, distro=alpha\n"
            "failed to validate Android NVS configuration, distro=alpha: " +
                st.error().Cause()->Message() + "\n");
}

TEST_F(PackTest, FailuresAfterTheChecks) {
  UseExample("android-newer");
  // A good pack first, so that there is a keystore in the SDK folder whose survival can be
  // checked.
  ASSERT_TRUE(Run(Request("gamma")).ok());

  // An empty bundle id: the merge fails before anything is removed.
  PackRequest request = Request("gamma");
  request.BundleId = "";
  Status st = Run(request);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "empty bundle id, distro=gamma");
  // The SDK folder is rebuilt in a successful pack, so the keystore still being there shows that
  // the failure came before the removal.
  EXPECT_TRUE(Exists("project/MivraSDK/1001.jks"));

  // A missing icon stops the pack with the copy error.
  request = Request("gamma");
  // gamma has no icon of its own, so this name points to a file that does not exist in its data
  // folder. The expected text stops before the system's reason.
  request.Icon = "game_icon.png";
  st = Run(request);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind(
                "error reading source file: open " + platform_ + "/gamma/game_icon.png: ", 0),
            0u)
      << st.error().Message();

  // A missing keystore: CopyFile's error, and no signing script is rewritten.
  request = Request("gamma");
  request.Keystore = "missing.jks";
  st = Run(request);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind("error reading source file: ", 0), 0u);

  // A generated script's name taken by a folder, in the newer flow: now
  // refused by the checks, before the first write.
  fs::create_directories(Path("project/MivraSDKDeps.gradle.d"));
  // The script has to go before the folder can take its name, as a directory cannot be renamed
  // onto a regular file.
  fs::remove(Path("project/MivraSDKDeps.gradle"));
  fs::rename(Path("project/MivraSDKDeps.gradle.d"), Path("project/MivraSDKDeps.gradle"));
  st = Run(Request("gamma"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            "error generating template for MivraSDKDeps.gradle: open MivraSDKDeps.gradle: is a "
            "directory");

  // No build.gradle at all.
  fs::remove(Path("project/build.gradle"));
  std::string printed;
  st = Run(Request("gamma"), &printed);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "failed to get Gradle syntax version: open " + Path("project") +
                                      "/build.gradle: no such file or directory");
  // Nothing about NVS is printed, so this failure also comes before the NVS validation.
  EXPECT_EQ(printed, "start setup for gamma\n");
}

TEST_F(PackTest, ADomainsUnreadableInputEndsThePackBeforeAnyWrite) {
  UseExample("android-older");
  // The project has not been packed yet, so even an added reference line, a new folder or a
  // changed mode would differ from this tree.
  const Tree before = FullTree("project");
  // A folder where applog expects the MSA certificate of the bundle id.
  const std::string cert = platform_ + "/com.mivra.demo.alpha.cert.pem";
  // The certificate file is removed first because create_directories cannot make a folder where a
  // regular file stands. Opening or copying the path as a file then fails.
  fs::remove(cert);
  fs::create_directories(cert);
  std::string printed;
  const Status st = Run(Request("alpha"), &printed);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind("error reading source file: ", 0), 0u)
      << st.error().Message();
  EXPECT_THAT(printed, Not(HasSubstr("finished setup")));
  // The domain's own step would have failed last; its input is read first.
  EXPECT_EQ(FullTree("project"), before);
}

TEST_F(PackTest, WithoutKeystoreTheSigningScriptIsLeftAlone) {
  UseExample("android-older");
  ASSERT_TRUE(Run(Request("gamma")).ok());
  // Kept from a pack with a keystore, so the later comparison is against a script with real
  // signing settings and not against an empty text.
  const std::string earlier = Read("project/MivraSDKSigning.gradle");

  PackRequest request = Request("gamma");
  request.Keystore = "";
  std::string printed;
  ASSERT_TRUE(Run(request, &printed).ok());
  EXPECT_THAT(printed, HasSubstr("skip generate android signing key\n"));
  EXPECT_EQ(Read("project/MivraSDKSigning.gradle"), earlier);
  // The key copy lies in the SDK folder, which is rebuilt without it. The signing script lies
  // beside that folder in the project root and so survives.
  EXPECT_FALSE(Exists("project/MivraSDK/1001.jks"));
  // The signing reference is added all the same.
  EXPECT_EQ(Read("project/app/build.gradle"),
            Example("android-older/app/build.gradle") + kReferences);
}

// Input that a pack cannot use, in the project or in the build data: the
// pack fails with the message of the step that reads it, and the project
// (packed before for another distro) stays byte for byte as it was.
TEST_F(PackTest, BadInputLeavesTheProjectByteIdentical) {
  const std::string manifest_path = "app/src/main/AndroidManifest.xml";
  const std::string xml_dir = "app/src/main/res/xml/";
  const std::string manifest_with_reference =
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
      "  <application android:networkSecurityConfig=\"@xml/net\"/>\n"
      "</manifest>\n";
  // 300 nested elements inside manifest and application make 302 levels. Each tag is closed
  // properly, so the depth is the only thing the reader can object to.
  const std::string deep_manifest = [] {
    std::string text = "<manifest><application>";
    for (int i = 0; i < 300; ++i) text += "<x>";
    for (int i = 0; i < 300; ++i) text += "</x>";
    return text + "</application></manifest>";
  }();
  // Creates the parent folders first, so a case can add a file in a new source set such as
  // app/src/debug. A bare file name has an empty parent path, which is replaced by "." because an
  // empty path cannot be created.
  const auto write = [this](const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(relative).parent_path().empty()
                               ? fs::path(".")
                               : fs::path(relative).parent_path());
    test::WriteFileOrDie(relative, content);
  };
  // One row of the table. The loop at the end applies project to an already packed copy, takes the
  // snapshot, and only then applies request, so the row's own damage is not counted as a change
  // made by the pack.
  struct Case {
    std::string name;
    std::string layout;  // sample project
    std::string distro;
    std::function<void()> project;              // changes the project before the snapshot
    std::function<void(PackRequest&)> request;  // changes the build data
    std::string error;                          // the start of the error
  };
  const auto no_project = [] {};
  const auto no_request = [](PackRequest&) {};
  const auto manifest = [&](std::string content) {
    // The content is captured by value because the returned function runs long after this call has
    // ended. write is captured by reference and lives until the end of the test.
    return [&write, manifest_path, content] { write(manifest_path, content); };
  };
  // Prepares a manifest that refers to @xml/net together with the net.xml it names, so that the
  // pack gets past the lookup and fails on the content of that file.
  const auto with_net = [&](std::string net) {
    return [&write, manifest_path, xml_dir, manifest_with_reference, net] {
      write(manifest_path, manifest_with_reference);
      write(xml_dir + "net.xml", net);
    };
  };
  const std::string read_manifest = "failed to read AndroidManifest.xml: app: XML syntax error";
  // Setting game_universal_link makes the pack need the SHA256 fingerprint of the signing
  // certificate. The two cases that use it fail there, when the keystore is opened.
  const std::string link = "https://127.0.0.1:1/open";
  // Cases with network security files use beta, whose NVS provider brings that check into play;
  // the other manifest cases use gamma. Each error is a prefix, so the parser's or the system's
  // detail after it is free.
  std::vector<Case> cases = {
      // Malformed manifests.
      {"unclosed application", "android-newer", "gamma",
       manifest("<manifest><application></manifest>"), no_request, read_manifest},
      {"empty manifest", "android-newer", "gamma", manifest(""), no_request, read_manifest},
      {"undefined entity", "android-older", "gamma",
       manifest("<manifest><application android:label=\"&name;\"/></manifest>"), no_request,
       read_manifest},
      {"two roots", "android-newer", "gamma", manifest("<manifest/><application/>"), no_request,
       read_manifest},
      {"control character", "android-newer", "gamma",
       manifest("<manifest><application>\x01</application></manifest>"), no_request, read_manifest},
      {"absurdly deep", "android-newer", "gamma", manifest(deep_manifest), no_request,
       read_manifest},
      {"no application", "android-older", "gamma", manifest("<manifest><uses-sdk/></manifest>"),
       no_request, "invalid manifest, missing node: application"},
      {"no manifest", "android-newer", "gamma", [&] { fs::remove(manifest_path); }, no_request,
       "failed to read AndroidManifest.xml: app: open app/src/main/AndroidManifest.xml: "},
      // Network security files of an NVS distro.
      {"malformed security file", "android-newer", "beta",
       with_net("<network-security-config><domain-config>"), no_request,
       "read network security config app/src/main/res/xml/net.xml: XML syntax error"},
      {"wrong root", "android-newer", "beta", with_net("<config/>"), no_request,
       "network security config app/src/main/res/xml/net.xml: expected network-security-config "
       "root"},
      {"policy forbids cleartext", "android-older", "beta",
       with_net("<network-security-config><domain-config cleartextTrafficPermitted=\"false\">"
                "<domain>" +
                std::string(config::settings::NVSHTTPDomain) +
                "</domain></domain-config></network-security-config>"),
       no_request,
       "network security config app/src/main/res/xml/net.xml: existing policy does not "
       "explicitly permit HTTP for "},
      {"referenced file missing", "android-newer", "beta", manifest(manifest_with_reference),
       no_request, "network security resource @xml/net not found under app/src/*/res/xml*"},
      {"reference with a dash", "android-newer", "beta",
       manifest("<manifest><application android:networkSecurityConfig=\"@xml/a-b\"/></manifest>"),
       no_request, "cannot resolve network security reference in "},
      {"variant overrides the reference", "android-newer", "beta",
       [&] {
         // The main manifest stays as the sample has it. Only the debug variant names a security
         // file, and in a merged build that would win over the reference a pack adds.
         write("app/src/debug/AndroidManifest.xml",
               "<manifest><application android:networkSecurityConfig=\"@xml/other\"/></manifest>");
       },
       no_request, "variant manifest app/src/debug/AndroidManifest.xml overrides "},
      {"malformed variant manifest", "android-newer", "beta",
       [&] { write("app/src/debug/AndroidManifest.xml", "<manifest>"); }, no_request,
       "read variant manifest app/src/debug/AndroidManifest.xml: XML syntax error"},
      {"unreferenced file in the way", "android-older", "beta",
       [&] { write(xml_dir + "mivrasdk_nvs_network_security_config.xml", "<x/>"); }, no_request,
       "refusing to overwrite unreferenced network security file "},
      {"cleartext placeholder", "android-newer", "beta",
       manifest("<manifest><application android:usesCleartextTraffic=\"${clear}\"/></manifest>"),
       no_request, "cannot resolve android:usesCleartextTraffic in "},
      // Build data that cannot be used.
      {"empty bundle id", "android-newer", "gamma", no_project,
       [](PackRequest& r) { r.BundleId = ""; }, "empty bundle id, distro=gamma"},
      {"missing version parameter", "android-older", "gamma", no_project,
       [](PackRequest& r) { r.Parameters.erase("sdk_android_version"); },
       "the build parameter `sdk_android_version` does not exist"},
      {"icon missing", "android-newer", "gamma", no_project,
       [](PackRequest& r) { r.Icon = "game_icon.png"; }, "error reading source file: open "},
      {"keystore missing", "android-older", "gamma", no_project,
       [](PackRequest& r) { r.Keystore = "missing.jks"; }, "error reading source file: open "},
      {"keystore that does not open, with an App Link", "android-newer", "gamma", no_project,
       [this, link](PackRequest& r) {
         // Written into the data directory, which FreshProject does not reset. The file stays for
         // the following cases but is named by this one alone.
         test::WriteFileOrDie(platform_ + "/garbage.jks", "not a keystore");
         r.Keystore = "garbage.jks";
         r.Parameters["game_universal_link"] = link;
       },
       "failed to get SHA256 fingerprint: failed to parse PKCS#12 file: "},
      {"wrong keystore password, with an App Link", "android-older", "gamma", no_project,
       [link](PackRequest& r) {
         // The keystore file is intact and only the request carries another password. Run still
         // searches the output for the real one.
         r.KeystorePassword = "wrong";
         r.Parameters["game_universal_link"] = link;
       },
       "failed to get SHA256 fingerprint: failed to parse PKCS#12 file: "},
      {"module build.gradle missing", "android-newer", "gamma",
       [] { fs::remove("app/build.gradle"); }, no_request,
       "failed to update app/build.gradle: open app/build.gradle: "},
      {"module build.gradle is a folder", "android-older", "gamma",
       [] {
         // The file has to give up its name before a folder can take it. The expected message says
         // "read", not "open": a directory can be opened for reading, and the failure comes with
         // the first read.
         fs::remove("app/build.gradle");
         fs::create_directories("app/build.gradle");
       },
       no_request, "failed to update app/build.gradle: read app/build.gradle: is a directory"},
  };
  // A generated script's name taken by a folder or a named pipe.
  const auto taken = [](std::string name, bool folder) {
    // Captures the name and the kind by value, since the function is stored in the table and
    // called later from the loop.
    return [name, folder] {
      fs::remove(name);
      if (folder) {
        // The inner folder makes the directory non-empty, so a plain remove cannot clear it out of
        // the way, and FullTree would show its loss.
        fs::create_directories(name + "/inside");
      } else {
        // Opening a named pipe waits until the other end is opened, so a pack that simply opened
        // it could hang. The expected error shows that the file type is looked at instead.
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
      }
    };
  };
  // The scripts are tried with beta, whose pack would also change the manifest and add a security
  // file. An unchanged tree therefore shows that the names are checked before those edits as well.
  for (const auto& [layout, name] : std::vector<std::pair<std::string, std::string>>{
           {"android-older", "MivraSDK.gradle"},
           {"android-older", "MivraSDKRepo.gradle"},
           {"android-newer", "MivraSDKDeps.gradle"},
           {"android-newer", "MivraSDKSigning.gradle"},
           {"android-older", "MivraSDKSigning.gradle"}}) {
    cases.push_back(
        {name + " is a folder, " + layout, layout, "beta", taken(name, true), no_request,
         "error generating template for " + name + ": open " + name + ": is a directory"});
  }
  cases.push_back({"MivraSDK.gradle is a named pipe", "android-newer", "beta",
                   taken("MivraSDK.gradle", false), no_request,
                   "error generating template for MivraSDK.gradle: open MivraSDK.gradle: not a "
                   "regular file"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshProject(c.layout);
    // Gives the project a complete earlier pack for gamma, so the snapshot contains scripts,
    // references and an SDK folder that a failing pack might damage.
    ASSERT_TRUE(Run(Request("gamma")).ok());
    c.project();
    // Must come after c.project(). Taken earlier, it would report the case's own edit as a change
    // made by the pack.
    const Tree before = FullTree("project");
    PackRequest request = Request(c.distro);
    c.request(request);
    std::string printed;
    const Status st = Run(request, &printed);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message().rfind(c.error, 0), 0u) << st.error().Message();
    EXPECT_EQ(FullTree("project"), before);
    // The signing message belongs to the writing part of a pack, so its absence shows in the
    // output, too, that the failure came first.
    EXPECT_THAT(printed, Not(HasSubstr("finish generate android signing key")));
    EXPECT_THAT(printed, Not(HasSubstr("finished setup")));
  }
}

// A failing network security check is reported as the step reports it.
TEST_F(PackTest, NetworkSecurityFailureIsPrintedAsTheStepPrintsIt) {
  UseExample("android-newer");
  // The upper-case TRUE is a value the network security step refuses. It is not taken as the
  // permission that lower-case "true" would give.
  test::WriteFileOrDie("app/src/main/AndroidManifest.xml",
                       "<manifest><application android:usesCleartextTraffic=\"TRUE\"/></manifest>");
  std::string printed;
  const Status st = Run(Request("beta"), &printed);
  ASSERT_FALSE(st.ok());
  const std::string domain(config::settings::NVSHTTPDomain);
  // Compares from the first "configure Android" to the end of the output, so nothing may follow
  // the failure line. If that text were missing, find would return npos and substr would throw.
  EXPECT_EQ(printed.substr(printed.find("configure Android")),
            "configure Android NVS HTTP domain: " + domain +
                " (including subdomains)\nfailed to configure Android NVS HTTP domain: " +
                st.error().Message() + "\n");
  // This project was never packed before, so an SDK folder could only have come from the failed
  // run.
  EXPECT_FALSE(Exists("project/MivraSDK"));
}

}  // namespace
}  // namespace mivra::core::android::packer
