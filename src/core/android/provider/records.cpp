#include "core/android/provider/records.hpp"

namespace mivra::core::android::provider {

utils::JsonValue ToJSON(const Distro& distro) {
  utils::JsonValue json = utils::JsonValue::object();
  json["distro"] = distro.DistroName;
  json["file_version"] = distro.FileVersion;
  json["cli_version"] = distro.CliVersion;
  json["bundle_id"] = distro.BundleId;
  json["platform"] = distro.Platform;
  json["variant_mode"] = distro.VariantMode;
  json["description"] = distro.Description;
  json["domains"] = utils::ToJSON(distro.Domains);
  json["icon"] = distro.Icon;
  json["parameters"] = utils::ToJSON(distro.Parameters);
  json["theme"] = utils::ToJSON(distro.Theme);
  return json;
}

utils::JsonValue ToJSON(const SigningKey& key) {
  utils::JsonValue json = utils::JsonValue::object();
  json["key_alias"] = key.KeyAlias;
  json["keystore"] = key.Keystore;
  json["password"] = key.Password;
  return json;
}

Status Decode(const nlohmann::json& json, Distro& out) {
  TRY(utils::RequireObject(json, "Distro"));
  TRY(utils::ReadString(json, "distro", out.DistroName));
  TRY(utils::ReadString(json, "file_version", out.FileVersion));
  TRY(utils::ReadString(json, "cli_version", out.CliVersion));
  TRY(utils::ReadString(json, "bundle_id", out.BundleId));
  TRY(utils::ReadString(json, "platform", out.Platform));
  TRY(utils::ReadString(json, "variant_mode", out.VariantMode));
  TRY(utils::ReadString(json, "description", out.Description));
  TRY(utils::ReadStringList(json, "domains", out.Domains));
  TRY(utils::ReadString(json, "icon", out.Icon));
  std::optional<utils::StringMap> parameters;
  TRY(utils::ReadStringMap(json, "parameters", parameters));
  if (parameters) out.Parameters = std::move(*parameters);
  TRY(utils::ReadStringMap(json, "theme", out.Theme));
  return Ok();
}

Status Decode(const nlohmann::json& json, SigningKey& out) {
  TRY(utils::RequireObject(json, "SigningKey"));
  TRY(utils::ReadString(json, "key_alias", out.KeyAlias));
  TRY(utils::ReadString(json, "keystore", out.Keystore));
  TRY(utils::ReadString(json, "password", out.Password));
  return Ok();
}

}  // namespace mivra::core::android::provider
