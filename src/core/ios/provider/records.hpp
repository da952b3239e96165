#pragma once
// The iOS build data record: "distro.json" in each distro folder.

#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::ios::provider {

struct Distro {
  std::string DistroName;                           // "distro"
  std::string BundleId;                             // "bundle_id": always empty
  std::string FileVersion;                          // "file_version"
  std::string CliVersion;                           // "cli_version"
  std::string Platform;                             // "platform"
  std::optional<std::vector<std::string>> Domains;  // "domains"; null when left out
  // "parameters": the fetch always writes an object; a hand-made file
  // without it reads as absent, which the packer keeps as null.
  std::optional<base::StringMap> Parameters;
  std::optional<base::StringMap> Theme;  // "theme"; null when left out
};

base::JsonValue ToJSON(const Distro& distro);
Status Decode(const nlohmann::json& json, Distro& out);

}  // namespace mivra::core::ios::provider
