/*
 * Reduces the service's parameters to what an Android project needs: the one AppID of the chosen
 * provider, and no app keys. NormalizeNVSParameters first checks the provider through NVSArtifact,
 * then copies the entries that may pass, and last finds the AppID, unpacking it from JSON where
 * the provider calls for that. The input map is left as it is.
 */
#include "core/android/common/nvs.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"

namespace mivra::core::android::common {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Entries that never pass on: every AppID and app-key entry.
bool IsAppIdOrKey(std::string_view key) {
  // The underscore is part of the prefix, so a key that merely begins with the same letters is
  // kept.
  const std::string id_prefix = fmt::format("{}_", kNVSAppIdKey);
  const std::string key_prefix = fmt::format("{}_", kNVSAppKeyKey);
  return key == kNVSAppIdKey || StartsWith(key, id_prefix) || key == kNVSAppKeyKey ||
         StartsWith(key, key_prefix);
}

// The string member "android" of a JSON object (names compared without
// regard to case, an exact match first); "" when it is absent or the JSON is
// null; nullopt when the text is no such object.
std::optional<std::string> AndroidAppId(std::string_view text) {
  auto parsed = base::ParseJSON(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& value = *parsed;
  if (value.is_null()) return std::string();
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* member = nullptr;
  if (const auto it = value.find("android"); it != value.end()) {
    member = &*it;
  } else {
    for (const auto& [name, item] : value.items()) {
      if (base::ToLower(name) == "android") {
        member = &item;
        break;
      }
    }
  }
  // Reads as empty rather than malformed, so the caller reports a missing AppID instead of an
  // invalid one.
  if (member == nullptr || member->is_null()) return std::string();
  if (!member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

Result<std::string> NVSArtifact(std::string_view provider) {
  if (provider.empty()) return std::string();
  if (provider == kProviderTencentCloud) return std::string("nvs-tencentcloud");
  if (provider == kProviderTencentCloudV2) return std::string("nvs-tencentcloud-v2");
  return Errorf("invalid {} for Android: expected tencentcloud or tencentcloud_v2",
                kNVSProviderKey);
}

Result<base::StringMap> NormalizeNVSParameters(const base::StringMap& parameters) {
  const auto provider_it = parameters.find(std::string(kNVSProviderKey));
  const std::string provider = provider_it == parameters.end() ? "" : provider_it->second;
  // Called only for its check: an unknown provider fails here, before anything is copied.
  TRY(NVSArtifact(provider));

  base::StringMap result;
  for (const auto& [key, value] : parameters) {
    if (!IsAppIdOrKey(key)) result.emplace(key, value);
  }
  if (provider.empty()) return result;

  const std::string specific_key = fmt::format("{}_{}", kNVSAppIdKey, provider);
  std::string value;
  const auto specific = parameters.find(specific_key);
  // The provider's own entry wins even when it is empty; the general one is used only when that
  // entry is absent.
  const bool found = specific != parameters.end();
  if (found) {
    value = specific->second;
  } else if (const auto fallback = parameters.find(std::string(kNVSAppIdKey));
             fallback != parameters.end()) {
    value = fallback->second;
  }

  const std::string_view trimmed = base::TrimSpace(value);
  const bool looks_like_json =
      !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
  // The provider's own entry must be JSON: {"android":"a1"} gives a1, while a bare 123 is refused.
  // The general entry may be plain text and is parsed only when it starts like JSON.
  if (provider == kProviderTencentCloudV2 && (found || looks_like_json)) {
    auto app_id = AndroidAppId(value);
    if (!app_id) {
      return Errorf("invalid {}: expected a JSON object with a string android AppID", specific_key);
    }
    value = std::move(*app_id);
  }
  if (base::TrimSpace(value).empty()) {
    return Errorf("missing Android AppID for {}; configure {} and run android init again", provider,
                  specific_key);
  }
  // The loop above dropped this key along with the others, so the chosen value is the only AppID
  // in the result.
  result[std::string(kNVSAppIdKey)] = value;
  return result;
}

}  // namespace mivra::core::android::common
