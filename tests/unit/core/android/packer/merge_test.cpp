/*
 * Merges the Gradle fragments of a distro's domains with MergeGradle and checks the merged values,
 * the printed lines and the error messages. Some tests take real domains from GetDistroDomains,
 * while others use domains with a fixed fragment to reach conflicts and list merging directly.
 * Domains are visited in the order of their keys, which decides the order of dependencies and list
 * items and which signing version wins. A merge also reads build.gradle in the working directory,
 * so the fixture writes one before each test.
 */
#include "core/android/packer/merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "packer_fixture.hpp"

namespace mivra::core::android::packer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A library domain that carries a fixed fragment (no catalogue entry does).
class FixedDomain final : public Domain {
 public:
  // The version key is derived from the artifact, so "a" looks up the build parameter "v_a"; a
  // merge with such a domain needs that parameter, which params_ supplies for a, b and c.
  FixedDomain(const std::string& artifact, Gradle fixed)
      : packer_{artifact, "v_" + artifact, {}, std::move(fixed)} {}
  // This and the other overrides only forward to the packer, so the tests run the real
  // DomainPacker code on the given fragment.
  Result<std::optional<Gradle>> GetGradle(const base::StringMap& p) const override {
    return packer_.GetGradle(p);
  }
  std::string GetVersionKey() const override { return packer_.GetVersionKey(); }
  bool IsArtifact() const override { return packer_.IsArtifact(); }
  Status Pack(const PackDomainRequest& r) const override { return packer_.Pack(r); }

 private:
  DomainPacker packer_;
};

// A version of 0 counts as not set and conflicts with nothing. The default signing version
// "release" leaves the merged value as it is, so tests about SDK versions need not mention it.
Gradle Fragment(int64_t min_sdk, int64_t target_sdk, std::string signing = "release") {
  Gradle g;
  g.MinSDKVersion = min_sdk;
  g.TargetSDKVersion = target_sdk;
  g.SigningVersion = std::move(signing);
  return g;
}

class MergeTest : public PackerTest {
 protected:
  // The base class has to set up the folder before the file is written into it. Without
  // build.gradle a merge fails because the Gradle syntax version cannot be determined.
  void SetUp() override {
    PackerTest::SetUp();
    Write("build.gradle", "allprojects {\n}\n");
  }

  Result<Gradle> Merge(const DistroDomains& domains, const base::StringMap& parameters,
                       std::string* printed = nullptr, const std::string& bundle = "com.x") {
    // The optional lets the result be created inside the lambda, while output is being collected.
    // Printed runs the lambda once before it returns, so the optional is filled when it is read
    // below.
    std::optional<Result<Gradle>> result;
    const std::string out =
        Printed([&] { result.emplace(MergeGradle("alpha", bundle, parameters, domains)); });
    if (printed) *printed = out;
    return std::move(*result);
  }

  static DomainPtr Fixed(const std::string& artifact, Gradle g) {
    return std::make_shared<FixedDomain>(artifact, std::move(g));
  }
  // Version parameters for the fixed domains a, b, c.
  const base::StringMap params_{{"v_a", "1"}, {"v_b", "2"}, {"v_c", "3"}};
};

TEST_F(MergeTest, CatalogueDistro) {
  auto domains = GetDistroDomains({"sdk", "qq", "game"});
  ASSERT_TRUE(domains.ok());
  std::string printed;
  // An empty version for qq is accepted and passed on as it is. Of the parameters given, only
  // qq_app_id becomes a manifest placeholder.
  auto g = Merge(
      *domains,
      {{"sdk_android_version", "1.4.0"}, {"sdk_android_version_qq", ""}, {"qq_app_id", "1104"}},
      &printed);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(g->ApplicationId, "com.x");
  EXPECT_EQ(g->SigningVersion, "release");
  EXPECT_EQ(g->GradleSyntaxVersion, "v6");
  EXPECT_EQ(g->MinSDKVersion, 0);
  EXPECT_EQ(g->TargetSDKVersion, 0);
  ASSERT_TRUE(g->PackagingOptions.has_value());
  EXPECT_TRUE(g->PackagingOptions->Excludes.empty());
  EXPECT_EQ(g->ManifestPlaceholders, (base::StringMap{{"qq_app_id", "1104"}}));
  // The key "qq" sorts before "sdk", so its library comes first although "sdk" was requested
  // first. "game" adds no library.
  ASSERT_EQ(g->Dependencies.size(), 2u);
  EXPECT_EQ(g->Dependencies[0].Artifact, "qq");
  EXPECT_EQ(g->Dependencies[0].Version, "");
  EXPECT_EQ(g->Dependencies[1].Artifact, "mivra");
  EXPECT_EQ(g->Dependencies[1].Group, "com.norvex.sdk.app");
  EXPECT_EQ(g->Dependencies[1].Type, "api");
  EXPECT_EQ(printed, "");  // no norvex_account: nothing about NVS

  // Only "game": no library at all.
  g = Merge(*GetDistroDomains({"game"}), {});
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->Dependencies.empty());
  EXPECT_EQ(g->ApplicationId, "com.x");
}

// Values of 0 or below are ignored, so -3 merged with 0 gives 0. Equal values merge into one, but
// different ones are an error instead of the higher one winning, and the message lists them in
// visiting order: 34, 33.
TEST_F(MergeTest, SDKVersionsAndTheirConflicts) {
  const struct {
    Gradle a, b;
    int64_t min, target;
    std::string error;
  } cases[] = {
      {Fragment(21, 0), Fragment(21, 0), 21, 0, ""},
      {Fragment(0, 0), Fragment(24, 33), 24, 33, ""},
      {Fragment(-3, 0), Fragment(0, 30), 0, 30, ""},
      {Fragment(21, 0), Fragment(23, 0), 0, 0,
       "multiple different MinSDKVersion values found, it is ambiguous which one to use: 21, 23"},
      {Fragment(0, 34), Fragment(0, 33), 0, 0,
       "multiple different TargetSDKVersion values found, it is ambiguous which one to use: 34, "
       "33"},
  };
  for (const auto& c : cases) {
    // The map visits "a" before "b".
    const auto g = Merge({{"a", Fixed("a", c.a)}, {"b", Fixed("b", c.b)}}, params_);
    if (!c.error.empty()) {
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(g.ok()) << g.error().Message();
    EXPECT_EQ(g->MinSDKVersion, c.min);
    EXPECT_EQ(g->TargetSDKVersion, c.target);
  }
}

// Signing goes from "v1" to "" when b is merged, and c then leaves it alone because "release"
// never overrides. Lists are joined without removing duplicates, so "A" appears twice.
TEST_F(MergeTest, ListsAppendAndTheLastSigningVersionWins) {
  Gradle a = Fragment(0, 0, "v1");
  a.PackagingOptions = GradlePackagingOptions{{"A"}, {"P"}, {"S"}};
  a.ResValues = {{"string", "n", "v"}};
  a.CustomDependencies = {"implementation 'x:y:1'"};
  Gradle b = Fragment(0, 0, "");
  b.PackagingOptions = GradlePackagingOptions{{"A"}, {}, {}};
  Gradle c = Fragment(0, 0, "release");
  c.CustomDependencies = {"implementation 'z:z:2'"};

  auto g = Merge({{"a", Fixed("a", a)}, {"b", Fixed("b", b)}, {"c", Fixed("c", c)}}, params_);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(g->SigningVersion, "");  // b cleared it; "release" from c changes nothing
  EXPECT_THAT(g->PackagingOptions->Excludes, ElementsAre("A", "A"));
  EXPECT_THAT(g->PackagingOptions->PickFirsts, ElementsAre("P"));
  EXPECT_THAT(g->PackagingOptions->DoNotStrips, ElementsAre("S"));
  ASSERT_EQ(g->ResValues.size(), 1u);
  EXPECT_THAT(g->CustomDependencies,
              ElementsAre("implementation 'x:y:1'", "implementation 'z:z:2'"));
  ASSERT_EQ(g->Dependencies.size(), 3u);
  EXPECT_EQ(g->Dependencies[2].Version, "3");

  // With a alone "v1" survives, which shows that it was the empty value from b that cleared it
  // above.
  g = Merge({{"a", Fixed("a", a)}}, params_);
  EXPECT_EQ(g->SigningVersion, "v1");
}

TEST_F(MergeTest, NVSLibraryComesLast) {
  const auto domains = *GetDistroDomains({"norvex_account", "weixin"});
  // The NVS library has no version parameter of its own and takes the one of norvex_account. The
  // blanks around 2.0.1 show that the value is passed on untrimmed.
  base::StringMap p{{"sdk_android_version_norvex_account", " 2.0.1 "},
                    {"sdk_android_version_weixin", "6.8.0"}};
  std::string printed;
  auto g = Merge(domains, p, &printed);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->Dependencies.size(), 2u);
  EXPECT_EQ(printed,
            "select Android NVS dependency\n"
            "skip Android NVS dependency: provider is not configured\n");

  // The artifact name is made from the provider with underscores turned into dashes:
  // tencentcloud_v2 gives nvs-tencentcloud-v2. Without a provider, as above, the library is
  // skipped and the merge still succeeds.
  p["norvex_account_nvs_provider"] = "tencentcloud_v2";
  g = Merge(domains, p, &printed);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g->Dependencies.size(), 3u);
  EXPECT_EQ(g->Dependencies.back().Artifact, "nvs-tencentcloud-v2");
  EXPECT_EQ(g->Dependencies.back().Version, " 2.0.1 ");

  // The same provider without the norvex_account domain selects nothing.
  g = Merge(*GetDistroDomains({"weixin"}), p, &printed);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->Dependencies.size(), 1u);
  EXPECT_THAT(printed, Not(HasSubstr("NVS")));
}

TEST_F(MergeTest, Failures) {
  // An empty bundle id fails before the project is looked at.
  std::filesystem::remove(Path("build.gradle"));
  // With build.gradle removed, a merge that looked at the project first would report the missing
  // file instead of the empty bundle id.
  auto g = Merge(*GetDistroDomains({"sdk"}), {}, nullptr, "");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().Message(), "empty bundle id, distro=alpha");

  g = Merge(*GetDistroDomains({"sdk"}), {{"sdk_android_version", "1"}});
  ASSERT_FALSE(g.ok());
  // rfind with position 0 tests for a prefix, since the path and the system's error text follow.
  // The added context must not hide the error's kind, so IsNotFound still holds.
  EXPECT_EQ(g.error().Message().rfind("failed to get Gradle syntax version: open ", 0), 0u);
  EXPECT_TRUE(g.error().IsNotFound());

  // The file is put back so that the next cases get past the syntax version and fail on their
  // parameters.
  Write("build.gradle", "allprojects {\n}\n");
  g = Merge(*GetDistroDomains({"sdk", "qq"}),
            {{"sdk_android_version", "1"}, {"sdk_android_version_qq", "2"}});
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().Message(), "the build parameter `qq_app_id` does not exist");

  std::string printed;
  // A version of blanks counts as missing once a provider asks for the NVS library. The failure is
  // both returned and printed.
  g = Merge(*GetDistroDomains({"norvex_account"}),
            {{"sdk_android_version_norvex_account", "  "},
             {"norvex_account_nvs_provider", "tencentcloud"}},
            &printed);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().Message(),
            "missing sdk_android_version_norvex_account for Android NVS dependency");
  EXPECT_THAT(printed, HasSubstr("failed to select Android NVS dependency: missing"));
}

}  // namespace
}  // namespace mivra::core::android::packer
