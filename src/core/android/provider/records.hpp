#pragma once
// The Android build data records: "distro.json" in each distro folder and
// "signing_key.json" in the platform directory.

#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::android::provider {

inline constexpr std::string_view kSigningKeyFile = "signing_key.json";
inline constexpr std::string_view kIconFile = "game_icon.png";

// The content of "distro.json".
struct Distro {
  std::string DistroName;                           // "distro"
  std::string FileVersion;                          // "file_version"
  std::string CliVersion;                           // "cli_version"
  std::string BundleId;                             // "bundle_id"
  std::string Platform;                             // "platform"
  std::string VariantMode;                          // "variant_mode"
  std::string Description;                          // "description"
  std::optional<std::vector<std::string>> Domains;  // "domains"; null when left out
  std::string Icon;                                 // "icon": file name inside the distro folder
  base::StringMap Parameters;                       // "parameters"; always an object
  std::optional<base::StringMap> Theme;             // "theme"; null when left out
};

// The content of "signing_key.json". Holds a secret: never print it.
struct SigningKey {
  std::string KeyAlias;  // "key_alias"
  std::string Keystore;  // "keystore": bare file name in the platform directory
  std::string Password;  // "password": of the keystore and of the key
};

base::JsonValue ToJSON(const Distro& distro);
base::JsonValue ToJSON(const SigningKey& key);
// Lenient about keys, strict about kinds.
Status Decode(const nlohmann::json& json, Distro& out);
Status Decode(const nlohmann::json& json, SigningKey& out);

}  // namespace mivra::core::android::provider
