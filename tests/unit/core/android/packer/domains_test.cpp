/*
 * Checks the table of SDK domains from several sides: the Gradle fragment a domain yields for
 * given build parameters, how a list of keys is resolved against the table, and what packing a
 * domain writes to disk. The catalogue test compares the table with kCatalogue by feeding each
 * row's own parameters through GetGradle. The pack tests change the working directory of the
 * process, because the output lands in MivraSDK/ relative to it, and put it back afterwards. The
 * last group runs appendNVSDependency on a fragment that already holds one dependency and compares
 * both the resulting list and the printed text.
 */
#include "core/android/packer/domains.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace mivra::core::android::packer {
namespace {

using base::StringMap;
using ::testing::ElementsAre;

// One expected row. An empty artifact marks a domain that yields no Gradle fragment, and an empty
// version_key one that reads no version parameter; `game` has both. The names in placeholders are
// build parameters that must reappear under the same name as manifest placeholders.
struct Entry {
  std::string key;
  std::string artifact;
  std::string version_key;
  std::vector<std::string> placeholders;
};

// The whole catalogue, as the SDK defines it.
const std::vector<Entry> kCatalogue = {
    {"sdk", "mivra", "sdk_android_version", {}},
    {"game", "", "", {}},
    {"norvex_account", "norvex-account", "sdk_android_version_norvex_account", {}},
    {"sentry", "sentry", "sdk_android_version_sentry", {}},
    {"thinking_data", "thinking-data", "sdk_android_version_thinking_data", {}},
    {"norvex_store", "norvex-store", "sdk_android_version_norvex_store", {}},
    {"applog", "applog", "sdk_android_version_applog", {}},
    {"solar_engine", "solar_engine", "sdk_android_version_solar_engine", {}},
    {"weixin", "weixin", "sdk_android_version_weixin", {}},
    {"weibo", "weibo", "sdk_android_version_weibo", {}},
    {"agora", "agora", "sdk_android_version_agora", {}},
    {"douyin_open", "douyin-open", "sdk_android_version_douyin_open", {}},
    {"qq", "qq", "sdk_android_version_qq", {"qq_app_id"}},
};

TEST(DomainCatalogueTest, EveryEntryGivesItsLibrary) {
  // The loop below only notices rows missing from the map; the size check also catches a domain
  // added to the map but not to this table.
  EXPECT_EQ(DomainMap().size(), kCatalogue.size());
  for (const auto& e : kCatalogue) {
    auto resolved = GetDistroDomains({e.key});
    ASSERT_TRUE(resolved.ok()) << e.key;
    const Domain& domain = *resolved->at(e.key);
    EXPECT_EQ(domain.GetVersionKey(), e.version_key) << e.key;
    EXPECT_EQ(domain.IsArtifact(), !e.artifact.empty()) << e.key;

    // Only the parameters named in the row are supplied, so a domain that needs another key fails
    // with a missing-parameter error. For qq the map is sdk_android_version_qq = 1.2.3 and
    // qq_app_id = value-qq_app_id.
    StringMap parameters;
    if (!e.version_key.empty()) parameters[e.version_key] = "1.2.3";
    for (const auto& p : e.placeholders) parameters[p] = "value-" + p;
    // The answer has two layers: the outer result says whether the parameters sufficed, the inner
    // optional whether the domain has a fragment at all.
    auto gradle = domain.GetGradle(parameters);
    ASSERT_TRUE(gradle.ok()) << e.key << ": " << gradle.error().Message();
    // Having no fragment is a success, not an error. The checks after this branch would
    // dereference the empty optional.
    if (e.artifact.empty()) {
      EXPECT_FALSE(gradle->has_value()) << e.key;
      continue;
    }
    ASSERT_TRUE(gradle->has_value()) << e.key;
    const Gradle& g = **gradle;
    ASSERT_EQ(g.Dependencies.size(), 1u);
    EXPECT_EQ(g.Dependencies[0].Group, "com.norvex.sdk.app");
    EXPECT_EQ(g.Dependencies[0].Artifact, e.artifact);
    EXPECT_EQ(g.Dependencies[0].Version, "1.2.3");
    EXPECT_FALSE(g.Dependencies[0].Force);
    EXPECT_EQ(g.Dependencies[0].Type, "api");
    EXPECT_EQ(g.SigningVersion, "release");
    EXPECT_EQ(g.MinSDKVersion, 0);
    EXPECT_EQ(g.TargetSDKVersion, 0);
    EXPECT_EQ(g.ApplicationId, "");
    EXPECT_FALSE(g.PackagingOptions.has_value());
    EXPECT_TRUE(g.ResValues.empty());
    EXPECT_TRUE(g.CustomDependencies.empty());
    // The maps are compared whole, so a placeholder too many fails as well: sdk must give an empty
    // map, qq exactly one entry.
    StringMap want_placeholders;
    for (const auto& p : e.placeholders) want_placeholders[p] = "value-" + p;
    EXPECT_EQ(g.ManifestPlaceholders, want_placeholders) << e.key;
  }
}

// The version parameter only has to exist. An empty value is accepted and blanks are kept, unlike
// in appendNVSDependency, which refuses a blank version.
TEST(DomainCatalogueTest, VersionIsTakenAsStoredEvenWhenEmpty) {
  const DomainPtr sdk = DomainMap().at("sdk");
  for (const std::string version : {"", " 2.0 "}) {
    auto gradle = sdk->GetGradle({{"sdk_android_version", version}});
    ASSERT_TRUE(gradle.ok());
    EXPECT_EQ((*gradle)->Dependencies.at(0).Version, version);
  }
}

TEST(DomainCatalogueTest, MissingParametersAreNamed) {
  // The plain sdk version is no fallback: weixin insists on its own key even though another
  // version is present.
  auto no_version = DomainMap().at("weixin")->GetGradle({{"sdk_android_version", "1"}});
  ASSERT_FALSE(no_version.ok());
  EXPECT_EQ(no_version.error().Message(),
            "the build parameter `sdk_android_version_weixin` does not exist");
  // With the version given, the lookup gets as far as the placeholder, so the error names
  // qq_app_id.
  auto no_app_id = DomainMap().at("qq")->GetGradle({{"sdk_android_version_qq", "1"}});
  ASSERT_FALSE(no_app_id.ok());
  EXPECT_EQ(no_app_id.error().Message(), "the build parameter `qq_app_id` does not exist");
}

// A domain can carry a preset fragment. SDK levels, signing version, resource values, packaging
// options and custom dependencies are taken from it, while the dependency is built from the
// domain's own artifact and version.
TEST(DomainCatalogueTest, FixedFragmentFieldsAreCopied) {
  DomainPacker packer{"lib", "v", {}, Gradle{}};
  packer.Gradle->MinSDKVersion = 21;
  packer.Gradle->TargetSDKVersion = 34;
  // An explicit empty signing version must stay empty and not turn into the "release" that the
  // catalogue domains give.
  packer.Gradle->SigningVersion = "";
  packer.Gradle->ResValues = {{"string", "n", "v"}};
  packer.Gradle->PackagingOptions = GradlePackagingOptions{{"META-INF/x"}, {}, {}};
  packer.Gradle->CustomDependencies = {"implementation 'a:b:1'"};
  // This entry must not reach the result: the single dependency found there is the generated
  // `lib`, so the preset list is replaced, not extended.
  packer.Gradle->Dependencies = {{"g", "a", "1", true, "implementation"}};
  packer.Gradle->ApplicationId = "not.taken";
  packer.Gradle->ManifestPlaceholders = {{"not", "taken"}};
  auto gradle = packer.GetGradle({{"v", "9"}});
  ASSERT_TRUE(gradle.ok());
  const Gradle& g = **gradle;
  EXPECT_EQ(g.MinSDKVersion, 21);
  EXPECT_EQ(g.TargetSDKVersion, 34);
  EXPECT_EQ(g.SigningVersion, "");
  ASSERT_EQ(g.ResValues.size(), 1u);
  ASSERT_TRUE(g.PackagingOptions.has_value());
  EXPECT_THAT(g.PackagingOptions->Excludes, ElementsAre("META-INF/x"));
  EXPECT_THAT(g.CustomDependencies, ElementsAre("implementation 'a:b:1'"));
  ASSERT_EQ(g.Dependencies.size(), 1u);
  EXPECT_EQ(g.Dependencies[0].Artifact, "lib");
  EXPECT_EQ(g.ApplicationId, "");
  EXPECT_TRUE(g.ManifestPlaceholders.empty());
  // The domain's own fragment is never altered.
  EXPECT_EQ(packer.Gradle->Dependencies.size(), 1u);
}

// Asking for a key twice gives one entry, and asking for nothing is a success with an empty map.
TEST(GetDistroDomainsTest, ResolvesExactKeysOnce) {
  auto twice = GetDistroDomains({"weixin", "weixin"});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->size(), 1u);
  auto none = GetDistroDomains({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Keys match byte for byte: "Sentry" differs only in case and "sdk " only by a trailing space.
  // Each bad key follows a good one, so one unknown key fails the whole call instead of returning
  // the part that resolved.
  for (const char* key : {"Sentry", "sdk ", "unknown", ""}) {
    auto unknown = GetDistroDomains({"sdk", key});
    ASSERT_FALSE(unknown.ok()) << key;
    EXPECT_EQ(unknown.error().Message(), fmt::format("the domain {} must be implemented", key));
  }
}

TEST(DomainCatalogueTest, SdkAndGameGiveOneLibrary) {
  auto domains = GetDistroDomains({"sdk", "game"});
  ASSERT_TRUE(domains.ok());
  std::vector<GradleDependency> dependencies;
  for (const auto& [key, domain] : *domains) {
    auto gradle = domain->GetGradle({{"sdk_android_version", "1.4.0"}});
    ASSERT_TRUE(gradle.ok());
    // `game` succeeds without a fragment, so choosing it next to `sdk` adds no second library.
    if (gradle->has_value()) {
      for (const auto& d : (*gradle)->Dependencies) dependencies.push_back(d);
    }
  }
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_EQ(dependencies[0].Artifact, "mivra");
  EXPECT_EQ(dependencies[0].Version, "1.4.0");
}

// Makes project/ inside the temporary folder the working directory and leaves data/ beside it, so
// input and output cannot be mixed up.
class AppLogPackTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(Path("project"));
    std::filesystem::current_path(Path("project"));
  }
  void TearDown() override {
    // Leave the folder before the base class tears it down; otherwise the process could be left in
    // a directory that no longer exists, and relative paths in later tests would fail.
    std::filesystem::current_path(old_cwd_);
    TempDirTest::TearDown();
  }
  std::filesystem::path old_cwd_;
};

// Pack looks for <bundle id>.cert.pem in the request's folder, here com.a.cert.pem, and copies it
// under the same name, creating MivraSDK/assets on the way.
TEST_F(AppLogPackTest, CopiesTheBundleCertificateIntoTheAssets) {
  Write("data/com.a.cert.pem", "PEM-A");
  PackDomainRequest request{{}, "com.a", Path("data"), nullptr};
  ASSERT_TRUE(DomainMap().at("applog")->Pack(request).ok());
  EXPECT_EQ(Read("project/MivraSDK/assets/com.a.cert.pem"), "PEM-A");
  EXPECT_EQ(test::FileMode(Path("project/MivraSDK/assets/com.a.cert.pem")), 0644);
}

// A missing certificate is not an error. Here even the data folder does not exist, and the output
// folder must not appear either.
TEST_F(AppLogPackTest, NoCertificateCreatesNothing) {
  PackDomainRequest request{{}, "com.b", Path("data"), nullptr};
  ASSERT_TRUE(DomainMap().at("applog")->Pack(request).ok());
  EXPECT_FALSE(Exists("project/MivraSDK"));
}

TEST_F(AppLogPackTest, BundleIdWithSeparatorIsRefused) {
  // The file that the id x/y would lead to does exist, so the refusal comes from the separator in
  // the id and not from a missing source.
  Write("data/x/y.cert.pem", "PEM");
  PackDomainRequest request{{}, "x/y", Path("data"), nullptr};
  auto st = DomainMap().at("applog")->Pack(request);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "invalid bundle id \"x/y\": contains a path separator");
  EXPECT_FALSE(Exists("project/MivraSDK"));
}

TEST_F(AppLogPackTest, OtherDomainsDoNothing) {
  // The certificate is in place, so a domain other than applog that copied it would be caught.
  Write("data/com.a.cert.pem", "PEM-A");
  PackDomainRequest request{{}, "com.a", Path("data"), nullptr};
  for (const auto& [key, domain] : DomainMap()) {
    if (key == "applog") continue;
    ASSERT_TRUE(domain->Pack(request).ok()) << key;
  }
  EXPECT_FALSE(Exists("project/MivraSDK"));
}

// Starts with the main library already in gradle_, so a test can tell appending from replacing.
class NVSDependencyTest : public ::testing::Test {
 protected:
  // The status goes out through the pointer because the return value carries the captured text.
  // Each capture has to be ended before the next one starts, so nothing between the two calls may
  // return early.
  std::string Run(const StringMap& parameters, Status* status) {
    ::testing::internal::CaptureStdout();
    *status = appendNVSDependency(gradle_, parameters);
    return ::testing::internal::GetCapturedStdout();
  }
  void SetUp() override {
    gradle_.Dependencies = {{"com.norvex.sdk.app", "mivra", "1", false, "api"}};
  }
  Gradle gradle_;
};

// The underscore of the provider becomes a hyphen in the artifact: tencentcloud_v2 gives
// nvs-tencentcloud-v2. The version keeps its blanks, both in the dependency and in the printed
// line.
TEST_F(NVSDependencyTest, AppendsTheProvidersLibraryLast) {
  Status st;
  const std::string out = Run({{"norvex_account_nvs_provider", "tencentcloud_v2"},
                               {"sdk_android_version_norvex_account", " 2.0.1 "}},
                              &st);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(gradle_.Dependencies.size(), 2u);
  const GradleDependency& nvs = gradle_.Dependencies[1];
  EXPECT_EQ(nvs.Group, "com.norvex.sdk.app");
  EXPECT_EQ(nvs.Artifact, "nvs-tencentcloud-v2");
  EXPECT_EQ(nvs.Version, " 2.0.1 ");
  EXPECT_FALSE(nvs.Force);
  EXPECT_EQ(nvs.Type, "api");
  EXPECT_EQ(out,
            "select Android NVS dependency\n"
            "selected Android NVS dependency: com.norvex.sdk.app:nvs-tencentcloud-v2: 2.0.1 \n");
}

// A version without a provider is a reason to skip, not to fail.
TEST_F(NVSDependencyTest, NoProviderSkips) {
  Status st;
  const std::string out = Run({{"sdk_android_version_norvex_account", "2"}}, &st);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(gradle_.Dependencies.size(), 1u);
  EXPECT_EQ(out,
            "select Android NVS dependency\n"
            "skip Android NVS dependency: provider is not configured\n");
}

TEST_F(NVSDependencyTest, Failures) {
  struct Case {
    StringMap parameters;
    std::string message;
  };
  // A version of three blanks counts as missing, just like an absent one. The last case has a
  // usable version, so only the provider can be at fault.
  const std::vector<Case> cases = {
      {{{"norvex_account_nvs_provider", "tencentcloud"},
        {"sdk_android_version_norvex_account", "   "}},
       "missing sdk_android_version_norvex_account for Android NVS dependency"},
      {{{"norvex_account_nvs_provider", "tencentcloud"}},
       "missing sdk_android_version_norvex_account for Android NVS dependency"},
      {{{"norvex_account_nvs_provider", "other"}, {"sdk_android_version_norvex_account", "1"}},
       "invalid norvex_account_nvs_provider for Android: expected tencentcloud or tencentcloud_v2"},
  };
  for (const auto& c : cases) {
    Status st;
    const std::string out = Run(c.parameters, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.message);
    EXPECT_EQ(out, "select Android NVS dependency\nfailed to select Android NVS dependency: " +
                       c.message + "\n");
    // A failure must leave the fragment untouched. The cases share gradle_, so a stray entry would
    // also show up in the rounds that follow.
    EXPECT_EQ(gradle_.Dependencies.size(), 1u);
  }
}

}  // namespace
}  // namespace mivra::core::android::packer
