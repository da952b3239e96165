#pragma once
// The SDK files of the MivraSDK folder: the SDK configuration
// (assets/MivraSDK.json), the game icon (res/mipmap-xxhdpi) and the colour
// resources taken from the theme (res/values/mivra_custom_values.xml). The
// packer steps that write them are DistroPacker operations (packer.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::android::packer {

inline constexpr std::string_view kMivraSDKJsonPath = "assets/MivraSDK.json";
inline constexpr std::string_view kIconPath = "res/mipmap-xxhdpi/mivrasdk_ic_launcher.png";
inline constexpr std::string_view kThemeColorsPath = "res/values/mivra_custom_values.xml";

// The content of MivraSDK.json.
struct MivraSDKConfig {
  std::string Distro;                    // "distro"
  std::string VariantMode;               // "variant_mode"
  std::vector<std::string> Domains;      // "domains": library domains but thinking_data
  base::StringMap Parameters;            // "parameters"
  std::optional<base::StringMap> Theme;  // "theme"; null when the distro has none
};

base::JsonValue ToJSON(const MivraSDKConfig& config);

// One colour resource.
struct themeColorItem {
  std::string Name;
  std::string Value;
};

// The colour items of a theme: keys containing "color", in ascending key
// order, each renamed from "android_" to "mivra_".
std::vector<themeColorItem> ThemeColors(const base::StringMap& theme);

// The colour resource file.
std::string RenderThemeColors(const std::vector<themeColorItem>& colors);

}  // namespace mivra::core::android::packer
