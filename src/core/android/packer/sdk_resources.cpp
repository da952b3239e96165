/*
 * Builds the contents of the SDK folder from the request held by DistroPacker. packSourceSets
 * writes the JSON configuration, then the icon, then the theme colours; the first failure ends it
 * and leaves the files already written in place. The theme is used twice: the JSON carries it
 * whole under its own keys, while the XML takes the colour entries alone, under renamed keys.
 */
#include "core/android/packer/sdk_resources.hpp"

#include <fmt/format.h>

#include "core/android/packer/packer.hpp"
#include "core/android/packer/scripts.hpp"
#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/files.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::android::packer {
namespace {

// A distro with this domain gets neither the domain name nor its version key in the JSON;
// newMivraSDKConfig drops both.
constexpr std::string_view kThinkingData = "thinking_data";
constexpr std::string_view kThinkingDataVersionKey = "sdk_android_version_thinking_data";

// Theme values come from the build service: escaped, so that a stray "&" or
// "<" cannot break the resource file or add resources of its own.
std::string XMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      default:
        // A single quote passes through unchanged, which stays valid XML because RenderThemeColors
        // puts names in double quotes.
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

base::JsonValue ToJSON(const MivraSDKConfig& config) {
  base::JsonValue json = base::JsonValue::object();
  json["distro"] = config.Distro;
  json["variant_mode"] = config.VariantMode;
  json["domains"] = base::ToJSON(config.Domains);
  json["parameters"] = base::ToJSON(config.Parameters);
  json["theme"] = base::ToJSON(config.Theme);
  return json;
}

std::vector<themeColorItem> ThemeColors(const base::StringMap& theme) {
  std::vector<themeColorItem> colors;
  // A std::map walks its keys in ascending byte order: sorted before renaming.
  for (const auto& [key, value] : theme) {
    if (key.find("color") == std::string::npos) continue;
    // The key android_button_color gives an item named mivra_button_color; the items keep the
    // order of the original keys.
    colors.push_back({base::ReplaceAll(key, "android_", "mivra_"), value});
  }
  return colors;
}

std::string RenderThemeColors(const std::vector<themeColorItem>& colors) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  for (const auto& c : colors) {
    out +=
        fmt::format("    <color name=\"{}\">{}</color>\n", XMLEscape(c.Name), XMLEscape(c.Value));
  }
  out += "</resources>\n";
  return out;
}

Result<MivraSDKConfig> DistroPacker::newMivraSDKConfig() const {
  MivraSDKConfig config;
  config.Distro = options.DistroName;
  config.VariantMode = options.VariantMode;
  for (const auto& [key, domain] : domains) {
    if (domain->IsArtifact() && key != kThinkingData) config.Domains.push_back(key);
  }
  for (const auto& [key, value] : options.Parameters) {
    if (key != kThinkingDataVersionKey) config.Parameters.emplace(key, value);
  }
  // Copied as an optional, so an absent theme and an empty one stay distinct in the JSON.
  config.Theme = options.Theme;
  return config;
}

Status DistroPacker::packMivraSDKJson(const std::string& root) const {
  TRY_ASSIGN(const MivraSDKConfig config, newMivraSDKConfig());
  return platform::WriteFile(base::JoinPath(root, kMivraSDKJsonPath),
                             base::WriteJSON(ToJSON(config)));
}

Status DistroPacker::packIconFile(const std::string& root) const {
  // Having no icon is a valid request: the step succeeds and writes nothing.
  if (options.Icon.empty()) {
    fmt::print("skip generated icon\n");
    return Ok();
  }
  return core::provider::CopyFile(base::JoinPath(distroDir, options.Icon),
                                  base::JoinPath(root, kIconPath));
}

Status DistroPacker::packThemeColors(const std::string& root) const {
  // Testing for a value first keeps the dereference valid; an absent theme and an empty one both
  // skip the file.
  if (!options.Theme || options.Theme->empty()) {
    fmt::print("skip generate theme colors: theme is empty\n");
    return Ok();
  }
  const std::vector<themeColorItem> colors = ThemeColors(*options.Theme);
  // A theme whose one key is "title" ends here, so no file with an empty resources element is
  // written.
  if (colors.empty()) {
    fmt::print("skip generate theme colors: no color fields in theme\n");
    return Ok();
  }
  const std::string path = base::JoinPath(root, kThemeColorsPath);
  fmt::print("finish generate theme colors, filepath = {}\n", path);
  return GenTemplate(path, RenderThemeColors(colors));
}

Status DistroPacker::packSourceSets() const {
  const std::string root(kSDKRoot);
  TRY(packMivraSDKJson(root));
  TRY(packIconFile(root));
  return packThemeColors(root);
}

}  // namespace mivra::core::android::packer
