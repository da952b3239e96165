/*
 * Checks how the NVS provider in a set of Android parameters is turned into a library name, and
 * how the parameters are reduced to the one AppID that provider needs. Both functions work on
 * plain values, so the tests are tables of input and expected result. Normalising chooses among
 * several possible AppID entries, and the result always uses the general AppID key. It must leave
 * its input alone and give the same result when applied to its own output.
 */
#include "core/android/common/nvs.hpp"

#include <gtest/gtest.h>

namespace mivra::core::android::common {
namespace {

using base::StringMap;

TEST(NVSArtifactTest, ProvidersAndTheirLibraries) {
  // No provider is a valid choice and gives an empty library name, not an error. The "_v2" in the
  // provider becomes "-v2" in the library.
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", ""}, {"tencentcloud", "nvs-tencentcloud"}, {"tencentcloud_v2", "nvs-tencentcloud-v2"}};
  for (const auto& [provider, artifact] : known) {
    auto result = NVSArtifact(provider);
    ASSERT_TRUE(result.ok()) << provider;
    EXPECT_EQ(*result, artifact);
  }
  // Names are matched exactly: different case, a leading space, an unknown version and another
  // provider all get the same error.
  for (const char* provider : {"TencentCloud", " tencentcloud", "tencentcloud_v3", "aliyun"}) {
    auto result = NVSArtifact(provider);
    ASSERT_FALSE(result.ok()) << provider;
    EXPECT_EQ(result.error().Message(),
              "invalid norvex_account_nvs_provider for Android: expected tencentcloud or "
              "tencentcloud_v2");
  }
}

// The default values let a case leave out its last fields: a successful case gives no error, and a
// failing one gives an empty want.
struct NormalizeCase {
  std::string name;
  StringMap input;
  StringMap want{};  // when `error` is empty
  std::string error{};
};

constexpr const char* kProvider = "norvex_account_nvs_provider";
// This key has two roles: in the input it is the fallback AppID, and in the result it holds the
// AppID that was chosen.
constexpr const char* kAppId = "norvex_account_nvs_app_id";
constexpr const char* kV2Key = "norvex_account_nvs_app_id_tencentcloud_v2";
constexpr const char* kV1Key = "norvex_account_nvs_app_id_tencentcloud";
// For a value under the v2 key that is not a JSON object, or whose android member is not a string.
const std::string kInvalidV2 =
    "invalid norvex_account_nvs_app_id_tencentcloud_v2: expected a JSON object with a string "
    "android AppID";
// For a v2 configuration that can be read but yields no AppID: no android member, a blank one,
// JSON null or no entry at all.
const std::string kMissingV2 =
    "missing Android AppID for tencentcloud_v2; configure "
    "norvex_account_nvs_app_id_tencentcloud_v2 "
    "and run android init again";
// The tencentcloud provider takes its value as plain text, so its cases have no error about the
// format, only this one for an absent AppID.
const std::string kMissingV1 =
    "missing Android AppID for tencentcloud; configure norvex_account_nvs_app_id_tencentcloud and "
    "run android init again";

TEST(NormalizeNVSParametersTest, Cases) {
  // The provider's own key wins over the general one, even when it is present but empty. For v2
  // that key must hold JSON, while the fallback may be plain text and is parsed only if it looks
  // like JSON, as in {"Android":"A2"}, which gives A2. Without a provider the ids and app keys are
  // dropped, and unrelated entries stay.
  const std::vector<NormalizeCase> cases = {
      {"v2 JSON object, app keys and other ids dropped",
       {{kProvider, "tencentcloud_v2"},
        {kV2Key, R"({"android":"A1","ios":"B1"})"},
        {"norvex_account_nvs_app_key", "k"},
        {"norvex_account_nvs_app_key_tencentcloud_v2", "k2"},
        {kV1Key, "other"},
        {"unrelated", "u"}},
       {{kProvider, "tencentcloud_v2"}, {kAppId, "A1"}, {"unrelated", "u"}}},
      {"v2 plain fallback AppID taken as text",
       {{kProvider, "tencentcloud_v2"}, {kAppId, "12345"}},
       {{kProvider, "tencentcloud_v2"}, {kAppId, "12345"}}},
      {"v2 fallback that looks like JSON is parsed",
       {{kProvider, "tencentcloud_v2"}, {kAppId, R"(  {"Android":"A2"} )"}},
       {{kProvider, "tencentcloud_v2"}, {kAppId, "A2"}}},
      {"v2 exact member name preferred",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"({"ANDROID":"x","android":"y"})"}},
       {{kProvider, "tencentcloud_v2"}, {kAppId, "y"}}},
      {"v2 specific plain text",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, "12345"}},
       {},
       kInvalidV2},
      {"v2 specific empty", {{kProvider, "tencentcloud_v2"}, {kV2Key, ""}}, {}, kInvalidV2},
      {"v2 specific array",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"(["A1"])"}},
       {},
       kInvalidV2},
      {"v2 android not a string",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"({"android":1})"}},
       {},
       kInvalidV2},
      {"v2 trailing data",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"({"android":"A"} x)"}},
       {},
       kInvalidV2},
      {"v2 without android member",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"({"ios":"B1"})"}},
       {},
       kMissingV2},
      {"v2 JSON null", {{kProvider, "tencentcloud_v2"}, {kV2Key, "null"}}, {}, kMissingV2},
      {"v2 android blank",
       {{kProvider, "tencentcloud_v2"}, {kV2Key, R"({"android":"  "})"}},
       {},
       kMissingV2},
      {"v2 nothing configured", {{kProvider, "tencentcloud_v2"}}, {}, kMissingV2},
      {"v1 keeps spaces",
       {{kProvider, "tencentcloud"}, {kV1Key, " 777 "}, {kAppId, "fallback"}},
       {{kProvider, "tencentcloud"}, {kAppId, " 777 "}}},
      {"v1 JSON-looking text taken as text",
       {{kProvider, "tencentcloud"}, {kV1Key, R"({"android":"A"})"}},
       {{kProvider, "tencentcloud"}, {kAppId, R"({"android":"A"})"}}},
      {"v1 fallback",
       {{kProvider, "tencentcloud"}, {kAppId, "55"}},
       {{kProvider, "tencentcloud"}, {kAppId, "55"}}},
      {"v1 present but empty specific hides the fallback",
       {{kProvider, "tencentcloud"}, {kV1Key, ""}, {kAppId, "55"}},
       {},
       kMissingV1},
      {"no provider drops ids and keys",
       {{kAppId, "1"}, {kV2Key, "2"}, {"norvex_account_nvs_app_key", "3"}, {"x", "4"}},
       {{"x", "4"}}},
      {"empty provider kept, ids dropped", {{kProvider, ""}, {kAppId, "1"}}, {{kProvider, ""}}},
      {"provider case matters",
       {{kProvider, "Tencentcloud"}, {kAppId, "1"}},
       {},
       "invalid norvex_account_nvs_provider for Android: expected tencentcloud or tencentcloud_v2"},
  };
  for (const auto& c : cases) {
    // A copy to compare with afterwards, which would reveal a change made to the caller's map, on
    // failure as well as on success.
    const StringMap before = c.input;
    auto result = NormalizeNVSParameters(c.input);
    EXPECT_EQ(c.input, before) << c.name;  // the input is left alone
    // A non-empty error marks a case that must fail; its want is not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().Message();
    EXPECT_EQ(*result, c.want) << c.name;
    // Normalising again changes nothing.
    auto again = NormalizeNVSParameters(*result);
    // The second pass finds only the general key, so it takes the fallback path. In the first
    // case, A1 came out of a JSON object and is now read as plain text, which must give A1 again.
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(*again, *result) << c.name;
  }
}

}  // namespace
}  // namespace mivra::core::android::common
