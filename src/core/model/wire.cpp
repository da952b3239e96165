/*
 * Decodes the service's JSON answers into wire records, one overload per record type. Each decoder
 * first checks the kind of the whole value, then reads its members in turn and returns the first
 * error, so a failed decode can leave `out` partly filled. Lists go through one shared array
 * reader that hands every element to a callback, and the callback decides what a null element
 * means.
 */
#include "core/model/wire.hpp"

#include <fmt/format.h>

namespace mivra::core::model::wire {
namespace {

using base::ReadString;
using base::ReadStringList;
using base::ReadStringMap;
using base::RequireObject;

// Reads an array member of objects; a null element is passed to `each` as null.
template <class Each>
Status ReadArray(const nlohmann::json& object, std::string_view key, Each each) {
  // A null value passes RequireObject and reaches this point; it counts as an object without
  // members.
  if (!object.is_object()) return Ok();
  const auto it = object.find(key);
  // A missing key, a null and an empty array give the same result: success with no calls.
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_array()) {
    return Errorf("json: cannot read {} value of \"{}\" as array", base::KindName(*it), key);
  }
  // The first failing element ends the loop; elements already handed over stay with the caller.
  for (const auto& item : *it) TRY(each(item));
  return Ok();
}

}  // namespace

Status Decode(const nlohmann::json& json, Distro& out) {
  TRY(RequireObject(json, "Distro"));
  TRY(ReadString(json, "distro", out.DistroName));
  TRY(ReadString(json, "platform", out.Platform));
  TRY(ReadString(json, "display_name", out.DisplayName));
  TRY(ReadString(json, "description", out.Description));
  TRY(ReadString(json, "game_icon_url", out.GameIconURL));
  TRY(ReadStringList(json, "domains", out.Domains));
  TRY(ReadString(json, "bundle_id", out.BundleId));
  TRY(ReadString(json, "variant_mode", out.VariantMode));
  return Ok();
}

Status Decode(const nlohmann::json& json, DistrosResponse& out) {
  TRY(RequireObject(json, "DistrosResponse"));
  return ReadArray(json, "distros", [&](const nlohmann::json& item) -> Status {
    // This test must come before Decode, which would accept the null and yield an empty distro. So
    // [null, {"distro": "a"}] gives two entries, the first of them nullopt.
    if (item.is_null()) {
      out.Distros.emplace_back(std::nullopt);
      return Ok();
    }
    Distro distro;
    TRY(Decode(item, distro));
    // Appended only once decoded in full, so a failing element adds no half-read record.
    out.Distros.emplace_back(std::move(distro));
    return Ok();
  });
}

Status Decode(const nlohmann::json& json, ParametersResponse& out) {
  TRY(RequireObject(json, "ParametersResponse"));
  TRY(ReadString(json, "distro", out.DistroName));
  // The field is optional, so parameters that were left out remain distinct from an empty object.
  TRY(ReadStringMap(json, "parameters", out.Parameters));
  return Ok();
}

Status Decode(const nlohmann::json& json, ThemeResponse& out) {
  TRY(RequireObject(json, "ThemeResponse"));
  TRY(ReadString(json, "distro", out.DistroName));
  TRY(ReadStringMap(json, "theme", out.Theme));
  return Ok();
}

Status Decode(const nlohmann::json& json, MsaCert& out) {
  TRY(RequireObject(json, "MsaCert"));
  TRY(ReadString(json, "bundle_id", out.BundleId));
  TRY(ReadString(json, "cert_pem", out.CertPem));
  return Ok();
}

Status Decode(const nlohmann::json& json, GetMsaCertsResponse& out) {
  TRY(RequireObject(json, "GetMsaCertsResponse"));
  return ReadArray(json, "msa_certs", [&](const nlohmann::json& item) -> Status {
    MsaCert cert;
    TRY(Decode(item, cert));  // null reads nothing: an empty record
    out.MsaCerts.push_back(std::move(cert));
    return Ok();
  });
}

// The key is kept as raw JSON because its layout follows the platform; the Android and iOS
// overloads below decode it in a second step.
Status Decode(const nlohmann::json& json, GetSigningKeyResponse& out) {
  TRY(RequireObject(json, "GetSigningKeyResponse"));
  TRY(ReadString(json, "platform", out.Platform));
  if (json.is_object()) {
    // When the member is missing, SigningKey keeps its default JSON null, so a missing key and an
    // explicit null look alike.
    if (const auto it = json.find("signing_key"); it != json.end()) out.SigningKey = *it;
  }
  return Ok();
}

// The keystore is still base64 text after this; nothing is converted to bytes here.
Status Decode(const nlohmann::json& json, AndroidSigningKey& out) {
  TRY(RequireObject(json, "AndroidSigningKey"));
  TRY(ReadString(json, "keystore", out.Keystore));
  TRY(ReadString(json, "password", out.Password));
  TRY(ReadString(json, "key_alias", out.KeyAlias));
  return Ok();
}

Status Decode(const nlohmann::json& json, IOSSigningKey& out) {
  TRY(RequireObject(json, "IOSSigningKey"));
  TRY(ReadString(json, "certificate_name", out.CertificateName));
  TRY(ReadString(json, "certificate_serial_number", out.CertificateSerialNumber));
  TRY(ReadString(json, "certificate_sha1", out.CertificateSha1));
  return Ok();
}

// An empty object decodes successfully and leaves both texts empty, so success here does not mean
// there is a message to show.
Status Decode(const nlohmann::json& json, ErrorResponse& out) {
  TRY(RequireObject(json, "ErrorResponse"));
  TRY(ReadString(json, "error", out.Error));
  TRY(ReadString(json, "message", out.Message));
  return Ok();
}

}  // namespace mivra::core::model::wire
