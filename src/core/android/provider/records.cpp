/*
 * Converts the distro and signing key records to JSON and back. ToJSON writes every field, even an
 * empty one, and Decode reads the same keys, so a key renamed on one side must be renamed on the
 * other. Decode leaves a field as it was when its key is missing or null, and stops at the first
 * value of the wrong kind, with the earlier fields already filled.
 */
#include "core/android/provider/records.hpp"

#include "core/base/json.hpp"

namespace mivra::core::android::provider {

base::JsonValue ToJSON(const Distro& distro) {
  base::JsonValue json = base::JsonValue::object();
  json["distro"] = distro.DistroName;
  json["file_version"] = distro.FileVersion;
  json["cli_version"] = distro.CliVersion;
  json["bundle_id"] = distro.BundleId;
  json["platform"] = distro.Platform;
  json["variant_mode"] = distro.VariantMode;
  json["description"] = distro.Description;
  // An unset list is written as null and an empty one as [], so the two stay distinct when read
  // back.
  json["domains"] = base::ToJSON(distro.Domains);
  json["icon"] = distro.Icon;
  json["parameters"] = base::ToJSON(distro.Parameters);
  json["theme"] = base::ToJSON(distro.Theme);
  return json;
}

base::JsonValue ToJSON(const SigningKey& key) {
  base::JsonValue json = base::JsonValue::object();
  json["key_alias"] = key.KeyAlias;
  json["keystore"] = key.Keystore;
  json["password"] = key.Password;
  return json;
}

Status Decode(const nlohmann::json& json, Distro& out) {
  TRY(base::RequireObject(json, "Distro"));
  TRY(base::ReadString(json, "distro", out.DistroName));
  TRY(base::ReadString(json, "file_version", out.FileVersion));
  TRY(base::ReadString(json, "cli_version", out.CliVersion));
  TRY(base::ReadString(json, "bundle_id", out.BundleId));
  TRY(base::ReadString(json, "platform", out.Platform));
  TRY(base::ReadString(json, "variant_mode", out.VariantMode));
  TRY(base::ReadString(json, "description", out.Description));
  TRY(base::ReadStringList(json, "domains", out.Domains));
  TRY(base::ReadString(json, "icon", out.Icon));
  // Parameters is a plain map but the reader fills an optional, so it goes through a local; an
  // absent key leaves the field untouched.
  std::optional<base::StringMap> parameters;
  TRY(base::ReadStringMap(json, "parameters", parameters));
  if (parameters) out.Parameters = std::move(*parameters);
  TRY(base::ReadStringMap(json, "theme", out.Theme));
  return Ok();
}

Status Decode(const nlohmann::json& json, SigningKey& out) {
  TRY(base::RequireObject(json, "SigningKey"));
  TRY(base::ReadString(json, "key_alias", out.KeyAlias));
  TRY(base::ReadString(json, "keystore", out.Keystore));
  TRY(base::ReadString(json, "password", out.Password));
  return Ok();
}

}  // namespace mivra::core::android::provider
