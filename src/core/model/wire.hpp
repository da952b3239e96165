#pragma once
// The JSON bodies of the build service's answers. Decoding is lenient about
// keys (unknown keys are ignored, missing or null ones leave a field empty)
// and strict about kinds (a number where a string belongs fails).

#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/json.hpp"

namespace mivra::core::model::wire {

struct Distro {
  std::string DistroName;                           // "distro"
  std::string Platform;                             // "platform"
  std::string DisplayName;                          // "display_name"
  std::string Description;                          // "description"
  std::string GameIconURL;                          // "game_icon_url"
  std::optional<std::vector<std::string>> Domains;  // "domains"
  std::string BundleId;                             // "bundle_id"
  std::string VariantMode;                          // "variant_mode"
};

struct DistrosResponse {
  // "distros"; a null element stays nullopt and is skipped by the conversion.
  std::vector<std::optional<Distro>> Distros;
};

struct ParametersResponse {
  std::string DistroName;                     // "distro"
  std::optional<base::StringMap> Parameters;  // "parameters"
};

struct ThemeResponse {
  std::string DistroName;                // "distro"
  std::optional<base::StringMap> Theme;  // "theme"
};

struct MsaCert {
  std::string BundleId;  // "bundle_id"
  std::string CertPem;   // "cert_pem"
};

struct GetMsaCertsResponse {
  std::vector<MsaCert> MsaCerts;  // "msa_certs"; a null element is an empty record
};

struct GetSigningKeyResponse {
  std::string Platform;       // "platform"
  nlohmann::json SigningKey;  // "signing_key": its form depends on the platform
};

struct AndroidSigningKey {
  std::string Keystore;  // "keystore": standard base64
  std::string Password;  // "password"
  std::string KeyAlias;  // "key_alias"
};

struct IOSSigningKey {
  std::string CertificateName;          // "certificate_name"
  std::string CertificateSerialNumber;  // "certificate_serial_number"
  std::string CertificateSha1;          // "certificate_sha1"
};

// The body of a failed request.
struct ErrorResponse {
  std::string Error;    // "error"
  std::string Message;  // "message"
};

// Decoders, found by argument-dependent lookup (LoadJSON, the client).
Status Decode(const nlohmann::json& json, Distro& out);
Status Decode(const nlohmann::json& json, DistrosResponse& out);
Status Decode(const nlohmann::json& json, ParametersResponse& out);
Status Decode(const nlohmann::json& json, ThemeResponse& out);
Status Decode(const nlohmann::json& json, MsaCert& out);
Status Decode(const nlohmann::json& json, GetMsaCertsResponse& out);
Status Decode(const nlohmann::json& json, GetSigningKeyResponse& out);
Status Decode(const nlohmann::json& json, AndroidSigningKey& out);
Status Decode(const nlohmann::json& json, IOSSigningKey& out);
Status Decode(const nlohmann::json& json, ErrorResponse& out);

}  // namespace mivra::core::model::wire
