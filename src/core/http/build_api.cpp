// The five read operations of the build API and their conversions into the
// program's records.

#include <fmt/format.h>

#include "core/base/base64.hpp"
#include "core/base/url.hpp"
#include "core/http/client.hpp"
#include "core/model/wire.hpp"

namespace mivra::core::http {
namespace {
constexpr std::string_view kVersion = "v1";
// Query values are percent-encoded: a name holding "&", "#", "+", "%", a
// space or non-ASCII text reaches the service as it is. Names of letters,
// digits and "-._~" go out unchanged.
std::string Value(std::string_view text) { return base::PercentEncode(text); }
}  // namespace

Result<model::Distros> HttpClient::ListDistros(const model::Platform& platform) {
  model::wire::DistrosResponse answer;
  TRY(get(
      fmt::format("{}/{}/build/distros?platform={}", options_.Endpoint, kVersion, Value(platform)),
      answer));
  model::Distros distros;
  for (auto& item : answer.Distros) {
    if (!item) continue;  // a null element names no distro
    model::Distro distro{item->DistroName, item->GameIconURL, std::move(item->Domains),
                         item->BundleId,   item->Description, item->VariantMode};
    distros.Distros.insert_or_assign(item->DistroName, std::move(distro));
  }
  return distros;
}

Result<model::DistroParameters> HttpClient::ListParameters(const std::string& distro) {
  model::wire::ParametersResponse answer;
  TRY(get(
      fmt::format("{}/{}/build/parameters?distro={}", options_.Endpoint, kVersion, Value(distro)),
      answer));
  return model::DistroParameters{answer.DistroName, answer.Parameters.value_or(base::StringMap{})};
}

Result<std::optional<base::StringMap>> HttpClient::GetDistroTheme(const std::string& distro) {
  model::wire::ThemeResponse answer;
  TRY(get(fmt::format("{}/{}/build/theme?distro={}", options_.Endpoint, kVersion, Value(distro)),
          answer));
  return std::move(answer.Theme);
}

Result<model::MsaCerts> HttpClient::GetMSACert(const std::string& bundle_id) {
  std::string url = fmt::format("{}/{}/build/msa-certs", options_.Endpoint, kVersion);
  if (!bundle_id.empty()) url = fmt::format("{}?bundle_id={}", url, Value(bundle_id));
  model::wire::GetMsaCertsResponse answer;
  TRY(get(url, answer));
  model::MsaCerts certs;
  for (auto& cert : answer.MsaCerts) {
    certs.Certs.push_back(model::MsaCert{std::move(cert.BundleId), std::move(cert.CertPem)});
  }
  return certs;
}

Result<model::SigningKey> HttpClient::GetSigningKey(const model::Platform& platform) {
  model::wire::GetSigningKeyResponse answer;
  TRY(get(fmt::format("{}/{}/build/signing-key?platform={}", options_.Endpoint, kVersion,
                      Value(platform)),
          answer));
  return ConvertSignKeyResponseToCore(answer, platform);
}

Result<model::SigningKey> ConvertSignKeyResponseToCore(
    const model::wire::GetSigningKeyResponse& response, const model::Platform& platform) {
  // The decoded "signing_key" value is read as the platform's record directly;
  // a missing value is null and reads as an empty record.
  const nlohmann::json& value = response.SigningKey;
  if (platform == model::kPlatformIOS) {
    model::wire::IOSSigningKey key;
    TRY(Decode(value, key));
    model::IOSSigningKey out;
    out.CertName = std::move(key.CertificateName);
    out.CertSerialNumber = std::move(key.CertificateSerialNumber);
    out.CertSha1 = std::move(key.CertificateSha1);
    return model::SigningKey(std::move(out));
  }
  if (platform == model::kPlatformAndroid) {
    model::wire::AndroidSigningKey key;
    TRY(Decode(value, key));
    TRY_ASSIGN(std::string keystore, base::DecodeBase64(key.Keystore));
    model::AndroidSigningKey out;
    out.Keystore = std::move(keystore);
    out.Password = key.Password;
    out.KeyAlias = std::move(key.KeyAlias);
    out.KeyPassword = std::move(key.Password);  // one password serves keystore and key
    return model::SigningKey(std::move(out));
  }
  return Errorf("unsupported platform: {}", response.Platform);
}

}  // namespace mivra::core::http
