#include "core/ios/provider/data_provider.hpp"

#include <gtest/gtest.h>

namespace mivra::core::ios::provider {
namespace {

TEST(FilterNVSProviderParameters, KeepsOnlyTheProvidersAppId) {
  using M = base::StringMap;
  const struct {
    M in, want;
  } cases[] = {
      // The provider's own AppID (JSON text too) replaces the plain one; app keys stay.
      {{{"norvex_account_nvs_provider", "tencentcloud_v2"},
        {"norvex_account_nvs_app_id", "old"},
        {"norvex_account_nvs_app_id_tencentcloud_v2", "{\"ios\":\"I\"}"},
        {"norvex_account_nvs_app_id_tencentcloud", "other"},
        {"norvex_account_nvs_app_key", "k"},
        {"x", "1"}},
       {{"norvex_account_nvs_provider", "tencentcloud_v2"},
        {"norvex_account_nvs_app_id", "{\"ios\":\"I\"}"},
        {"norvex_account_nvs_app_key", "k"},
        {"x", "1"}}},
      // A provider without its own entry: no AppID at all, nothing checked.
      {{{"norvex_account_nvs_provider", "unknown"}, {"norvex_account_nvs_app_id", "old"}},
       {{"norvex_account_nvs_provider", "unknown"}}},
      // No provider key: everything as the service gave it.
      {{{"norvex_account_nvs_app_id", "a"}, {"norvex_account_nvs_app_id_tencentcloud", "b"}},
       {{"norvex_account_nvs_app_id", "a"}, {"norvex_account_nvs_app_id_tencentcloud", "b"}}},
      // An empty provider uses the key that ends in "_".
      {{{"norvex_account_nvs_provider", ""}, {"norvex_account_nvs_app_id_", "e"}},
       {{"norvex_account_nvs_provider", ""}, {"norvex_account_nvs_app_id", "e"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(filterNVSProviderParameters(c.in), c.want);
}

}  // namespace
}  // namespace mivra::core::ios::provider
