#include "core/ios/provider/records.hpp"

namespace mivra::core::ios::provider {

utils::JsonValue ToJSON(const Distro& distro) {
  utils::JsonValue json = utils::JsonValue::object();
  json["distro"] = distro.DistroName;
  json["bundle_id"] = distro.BundleId;
  json["file_version"] = distro.FileVersion;
  json["cli_version"] = distro.CliVersion;
  json["platform"] = distro.Platform;
  json["domains"] = utils::ToJSON(distro.Domains);
  json["parameters"] = utils::ToJSON(distro.Parameters);
  json["theme"] = utils::ToJSON(distro.Theme);
  return json;
}

Status Decode(const nlohmann::json& json, Distro& out) {
  TRY(utils::RequireObject(json, "Distro"));
  TRY(utils::ReadString(json, "distro", out.DistroName));
  TRY(utils::ReadString(json, "bundle_id", out.BundleId));
  TRY(utils::ReadString(json, "file_version", out.FileVersion));
  TRY(utils::ReadString(json, "cli_version", out.CliVersion));
  TRY(utils::ReadString(json, "platform", out.Platform));
  TRY(utils::ReadStringList(json, "domains", out.Domains));
  TRY(utils::ReadStringMap(json, "parameters", out.Parameters));
  TRY(utils::ReadStringMap(json, "theme", out.Theme));
  return Ok();
}

}  // namespace mivra::core::ios::provider
