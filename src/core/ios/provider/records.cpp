/*
 * Converts the iOS distro record to and from its stored JSON. The two directions share their key
 * names only by spelling, so a key renamed or added on one side must be changed on the other, or
 * the value is lost between Setup and the later read.
 */
#include "core/ios/provider/records.hpp"

#include "core/base/json.hpp"

namespace mivra::core::ios::provider {

base::JsonValue ToJSON(const Distro& distro) {
  base::JsonValue json = base::JsonValue::object();
  json["distro"] = distro.DistroName;
  json["bundle_id"] = distro.BundleId;
  json["file_version"] = distro.FileVersion;
  json["cli_version"] = distro.CliVersion;
  json["platform"] = distro.Platform;
  json["domains"] = base::ToJSON(distro.Domains);
  json["parameters"] = base::ToJSON(distro.Parameters);
  json["theme"] = base::ToJSON(distro.Theme);
  return json;
}

// Members are read in turn and the first one of a wrong kind ends the decoding, which leaves the
// earlier fields of `out` already filled. Callers should use `out` only after success.
Status Decode(const nlohmann::json& json, Distro& out) {
  TRY(base::RequireObject(json, "Distro"));
  TRY(base::ReadString(json, "distro", out.DistroName));
  TRY(base::ReadString(json, "bundle_id", out.BundleId));
  TRY(base::ReadString(json, "file_version", out.FileVersion));
  TRY(base::ReadString(json, "cli_version", out.CliVersion));
  TRY(base::ReadString(json, "platform", out.Platform));
  TRY(base::ReadStringList(json, "domains", out.Domains));
  TRY(base::ReadStringMap(json, "parameters", out.Parameters));
  TRY(base::ReadStringMap(json, "theme", out.Theme));
  return Ok();
}

}  // namespace mivra::core::ios::provider
