#pragma once
// The program's own records of the build service's answers. The JSON forms
// on the wire are in wire.hpp; the client converts them into these.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/string_map.hpp"

namespace mivra::core::model {

// A platform of the service: "android" or "ios". It also names the
// platform's folder in the build data directory.
using Platform = std::string;
inline constexpr std::string_view kPlatformAndroid = "android";
inline constexpr std::string_view kPlatformIOS = "ios";

// The build parameters of the SDK's NVS feature: the provider, and the AppIDs
// and app keys (also per provider, as "<key>_<provider>").
inline constexpr std::string_view kNVSProviderKey = "norvex_account_nvs_provider";
inline constexpr std::string_view kNVSAppIdKey = "norvex_account_nvs_app_id";
inline constexpr std::string_view kNVSAppKeyKey = "norvex_account_nvs_app_key";

// One distribution channel of a game.
struct Distro {
  std::string Name;
  std::string IconURL;
  std::optional<std::vector<std::string>> Domains;  // nullopt: the service left it out
  std::string BundleId;
  std::string Description;
  std::string VariantMode;
};

struct Distros {
  std::map<std::string, Distro> Distros;  // by distro name
};

struct DistroParameters {
  std::string DistroName;
  base::StringMap Parameters;
};

struct MsaCert {
  std::string BundleId;
  std::string CertPem;  // the certificate text exactly as delivered
};

struct MsaCerts {
  std::vector<MsaCert> Certs;  // in the order of the answer
};

// The part shared by the signing-key records; this client never fills it.
struct Response {
  std::string TraceId;
};

struct AndroidSigningKey : Response {
  std::string Keystore;  // the keystore file's bytes; a secret
  std::string Password;  // a secret
  std::string KeyAlias;
  std::string KeyPassword;  // always equal to Password
};

struct IOSSigningKey : Response {
  std::string CertName;
  std::string CertSerialNumber;
  std::string CertSha1;
};

// The answer of GetSigningKey: one of the two, by platform.
using SigningKey = std::variant<AndroidSigningKey, IOSSigningKey>;

}  // namespace mivra::core::model
