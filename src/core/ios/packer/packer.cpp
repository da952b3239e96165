/*
 * Turns a pack request into files in the working directory. The request is split into the config
 * to be written and the domain steps to be run; Run then writes the config first and executes the
 * steps. The request itself is kept alongside, because the steps take their parameters from it.
 */
#include "core/ios/packer/packer.hpp"

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::ios::packer {

// For example, {"sdk", "douyin", "game"} is written as ["douyin"].
MivraSDKConfig NewMivraSDKConfig(const PackRequest& request) {
  MivraSDKConfig config;
  config.Distro = request.DistroName;
  for (const auto& d : request.Domains) {
    if (d != "sdk" && d != "game") config.Domains.push_back(d);
  }
  config.Parameters = request.Parameters;
  config.Theme = request.Theme;
  return config;
}

// Names without a packing step are skipped without an error. The map drops duplicates and orders
// by name, so the steps do not run in request order.
std::map<std::string, std::shared_ptr<const Domain>> GetDistroDomains(
    const std::vector<std::string>& domains) {
  std::map<std::string, std::shared_ptr<const Domain>> found;
  for (const auto& name : domains) {
    if (const auto it = DomainMap().find(name); it != DomainMap().end()) found[name] = it->second;
  }
  return found;
}

DistroPacker NewDistroPacker(const PackRequest& request) {
  DistroPacker packer;
  packer.Config = NewMivraSDKConfig(request);
  packer.Domains = GetDistroDomains(request.Domains);
  packer.Distro = request.DistroName;
  packer.Options = request;
  return packer;
}

std::string EncodeMivraSDKConfig(const MivraSDKConfig& config) {
  base::JsonValue v = base::JsonValue::object();
  v["distro"] = config.Distro;
  v["domains"] = base::ToJSON(config.Domains);
  v["parameters"] = base::ToJSON(config.Parameters);
  v["theme"] = base::ToJSON(config.Theme);
  return base::WriteJSON(v);
}

// The file is written by relative name and the directory is read afterwards, so the returned path
// is right only if the working directory stays the same in between.
Result<std::string> DistroPacker::packConfig() const {
  TRY(platform::ReplaceFile("MivraSDK.json", EncodeMivraSDKConfig(Config), 0644));
  TRY_ASSIGN(const std::string cwd, platform::CurrentDirectory());
  return platform::PathString(platform::ToPath(cwd) / "MivraSDK.json");
}

// The first failure ends the run. A config written before a failing domain step stays on disk, and
// the closing message is not printed.
Status DistroPacker::Run() const {
  TRY_ASSIGN(const std::string path, packConfig());
  // Absent parameters become an empty map here, so templates still render, with empty values.
  const PackDomainRequest request{Options.Parameters.value_or(base::StringMap{})};
  for (const auto& [name, domain] : Domains) TRY(domain->Pack(request));
  fmt::print("finished setup for {}, filepath={}\n", Distro, path);
  return Ok();
}

Status Pack(const PackRequest& request) { return NewDistroPacker(request).Run(); }

}  // namespace mivra::core::ios::packer
