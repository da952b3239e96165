#include "core/android/provider/records.hpp"

#include <array>

#include "core/base/json.hpp"
#include "core/provider/records.hpp"

namespace mivra::core::android::provider {
namespace {

using core::provider::RecordField;

const std::array<RecordField<Distro>, 11> kDistroFields = {{
    {"distro", &Distro::DistroName},
    {"file_version", &Distro::FileVersion},
    {"cli_version", &Distro::CliVersion},
    {"bundle_id", &Distro::BundleId},
    {"platform", &Distro::Platform},
    {"variant_mode", &Distro::VariantMode},
    {"description", &Distro::Description},
    {"domains", &Distro::Domains},
    {"icon", &Distro::Icon},
    {"parameters", &Distro::Parameters},
    {"theme", &Distro::Theme},
}};

const std::array<RecordField<SigningKey>, 3> kSigningKeyFields = {{
    {"key_alias", &SigningKey::KeyAlias},
    {"keystore", &SigningKey::Keystore},
    {"password", &SigningKey::Password},
}};

}  // namespace

base::JsonValue ToJSON(const Distro& distro) {
  return core::provider::RecordToJSON<Distro>(distro, kDistroFields);
}

base::JsonValue ToJSON(const SigningKey& key) {
  return core::provider::RecordToJSON<SigningKey>(key, kSigningKeyFields);
}

Status Decode(const nlohmann::json& json, Distro& out) {
  return core::provider::DecodeRecord<Distro>(json, "Distro", kDistroFields, out);
}

Status Decode(const nlohmann::json& json, SigningKey& out) {
  return core::provider::DecodeRecord<SigningKey>(json, "SigningKey", kSigningKeyFields, out);
}

}  // namespace mivra::core::android::provider
