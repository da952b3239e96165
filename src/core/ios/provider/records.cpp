#include "core/ios/provider/records.hpp"

#include <array>

#include "core/base/json.hpp"
#include "core/provider/records.hpp"

namespace mivra::core::ios::provider {
namespace {

const std::array<core::provider::RecordField<Distro>, 8> kDistroFields = {{
    {"distro", &Distro::DistroName},
    {"bundle_id", &Distro::BundleId},
    {"file_version", &Distro::FileVersion},
    {"cli_version", &Distro::CliVersion},
    {"platform", &Distro::Platform},
    {"domains", &Distro::Domains},
    {"parameters", &Distro::Parameters},
    {"theme", &Distro::Theme},
}};

}  // namespace

base::JsonValue ToJSON(const Distro& distro) {
  return core::provider::RecordToJSON<Distro>(distro, kDistroFields);
}

Status Decode(const nlohmann::json& json, Distro& out) {
  return core::provider::DecodeRecord<Distro>(json, "Distro", kDistroFields, out);
}

}  // namespace mivra::core::ios::provider
