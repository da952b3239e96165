#pragma once
// The iOS packer: writes "MivraSDK.json" (and the files of domains with a
// packing step) into the iOS project in the working directory.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"
#include "core/ios/packer/domains.hpp"

namespace mivra::core::ios::packer {

struct PackRequest {
  std::string DistroName;
  std::vector<std::string> Domains;
  std::optional<base::StringMap> Parameters;
  std::optional<base::StringMap> Theme;
};

// The content of "MivraSDK.json".
struct MivraSDKConfig {
  std::string Distro;
  std::vector<std::string> Domains;  // never null: [] when empty
  std::optional<base::StringMap> Parameters;
  std::optional<base::StringMap> Theme;
};

// The request's domains without "sdk" and "game", order kept.
MivraSDKConfig NewMivraSDKConfig(const PackRequest& request);
// The request's domains that have a packing step, by name.
std::map<std::string, std::shared_ptr<const Domain>> GetDistroDomains(
    const std::vector<std::string>& domains);

class DistroPacker {
 public:
  std::string Distro;
  MivraSDKConfig Config;
  std::map<std::string, std::shared_ptr<const Domain>> Domains;
  PackRequest Options;

  // packConfig, each domain's Pack, then "finished setup for ..." .
  Status Run() const;
  // Writes "MivraSDK.json" and gives back its absolute path.
  Result<std::string> packConfig() const;
};

DistroPacker NewDistroPacker(const PackRequest& request);
Status Pack(const PackRequest& request);

// "MivraSDK.json" in the program's JSON form.
std::string EncodeMivraSDKConfig(const MivraSDKConfig& config);

}  // namespace mivra::core::ios::packer
