#pragma once
// The build parameters of the SDK's NVS feature: the service delivers the
// provider, per-provider AppIDs (for tencentcloud_v2 a JSON object per
// platform) and app keys; an Android project needs exactly one Android AppID.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"
#include "core/model/model.hpp"

namespace mivra::core::android::common {

using model::kNVSAppIdKey;
using model::kNVSAppKeyKey;
using model::kNVSProviderKey;
inline constexpr std::string_view kProviderTencentCloud = "tencentcloud";
inline constexpr std::string_view kProviderTencentCloudV2 = "tencentcloud_v2";

// The SDK library that implements `provider`: "" for no provider,
// "nvs-tencentcloud", "nvs-tencentcloud-v2"; any other value fails.
Result<std::string> NVSArtifact(std::string_view provider);

// A copy of `parameters` without any AppID or app-key entry, plus, when a
// provider is set, the one Android AppID under "norvex_account_nvs_app_id".
// Fails on an unknown provider or a missing or malformed AppID.
Result<base::StringMap> NormalizeNVSParameters(const base::StringMap& parameters);

}  // namespace mivra::core::android::common
