// Filling the Android build data directory from the build service.

#include <fmt/format.h>

#include <set>

#include "core/android/common/nvs.hpp"
#include "core/android/packer/domains.hpp"
#include "core/android/provider/data_provider.hpp"
#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/http/download.hpp"
#include "core/http/limits.hpp"
#include "core/platform/files.hpp"
#include "core/version/version.hpp"

namespace mivra::core::android::provider {

// The first list names files written straight into dataDir_, the second the suffix of the
// certificates createMsaCert adds there, the third the files in each distro folder. These names
// must match the ones the create methods use, since Setup hands this layout to both checkClean and
// clean.
core::provider::DataLayout DataProvider::writtenLayout() const {
  return {{fmt::format("{}.jks", gameId_), std::string(kSigningKeyFile)},
          {".cert.pem"},
          {std::string(core::provider::kDistroFile), std::string(kIconFile)}};
}

Status DataProvider::Setup(const std::vector<std::string>& names) {
  // Names, the game id and what the clean step would remove are checked
  // before any request; the two answers every fetch needs are read before
  // anything is removed.
  TRY(checkClean(names, writtenLayout()));
  // The keystore is named after the game id: it must stay inside the folder.
  TRY(base::CheckPathComponent("game id", gameId_));
  TRY_ASSIGN(const model::SigningKey answer,
             client_.GetSigningKey(std::string(model::kPlatformAndroid)));
  TRY_ASSIGN(const model::Distros distros,
             client_.ListDistros(std::string(model::kPlatformAndroid)));
  TRY(clean(names, writtenLayout()));
  TRY(createSignKey(std::get<model::AndroidSigningKey>(answer)));
  return createDistros(names, distros);
}

// Writes the keystore before the record that names it, so a failed first write leaves no new
// record pointing at a keystore that isn't there. Both files hold secrets, hence the owner-only
// mode.
Status DataProvider::createSignKey(const model::AndroidSigningKey& key) {
  const std::string keystore = fmt::format("{}.jks", gameId_);
  TRY(core::provider::WriteDataFile(base::JoinPath(dataDir_, keystore), key.Keystore,
                                    platform::kOwnerOnly));
  // Filled by position, and all three fields are strings, so a swapped alias, file name or
  // password would still compile.
  const SigningKey record{key.KeyAlias, keystore, key.KeyPassword};
  return core::provider::WriteDataFile(base::JoinPath(dataDir_, kSigningKeyFile),
                                       base::WriteJSON(ToJSON(record)), platform::kOwnerOnly);
}

// Handles one distro at a time and stops at the first error, leaving what was written for earlier
// ones. With names {a, b} and b unknown, a is fully written before the error returns.
Status DataProvider::createDistros(const std::vector<std::string>& names,
                                   const model::Distros& distros) {
  std::vector<std::string> visit = names;
  if (visit.empty()) {
    for (const auto& [name, distro] : distros.Distros) visit.push_back(name);
  }
  for (const auto& name : visit) {
    // When the list came from the answer, Setup's checkClean was not given these names, so they
    // are checked here before a request uses them.
    TRY(base::CheckPathComponent("distro name", name));
    const auto found = distros.Distros.find(name);
    if (found == distros.Distros.end()) return Errorf("unknown distro {}", name);
    TRY_ASSIGN(const model::DistroParameters parameters, client_.ListParameters(name));

    fmt::print("resolve Android NVS configuration, distro={}\n", base::EscapeControl(name));
    // Held as a Result instead of using TRY, so that a failure can be printed and wrapped with the
    // distro name.
    auto normalized = common::NormalizeNVSParameters(parameters.Parameters);
    if (!normalized) {
      fmt::print("failed to resolve Android NVS configuration, distro={}: {}\n",
                 base::EscapeControl(name), base::EscapeControl(normalized.error().Message()));
      return Wrapf(normalized.error(), "distro {}: {}", name, normalized.error());
    }
    const auto provider = normalized->find(std::string(common::kNVSProviderKey));
    fmt::print("resolved Android NVS configuration, distro={}, provider={}\n",
               base::EscapeControl(name),
               base::Quote(provider == normalized->end() ? "" : provider->second));

    TRY_ASSIGN(const std::optional<base::StringMap> theme, client_.GetDistroTheme(name));
    TRY(createDistro(found->second, *normalized, theme));
  }
  return Ok();
}

// Filters the parameters first, so a domain that can't be resolved ends the distro before anything
// is written for it. The record goes last, and so names an icon only once its download succeeded.
Status DataProvider::createDistro(const model::Distro& distro, const base::StringMap& parameters,
                                  const std::optional<base::StringMap>& theme) {
  const std::string folder = base::JoinPath(dataDir_, distro.Name);
  const std::vector<std::string> domains = distro.Domains.value_or(std::vector<std::string>{});
  TRY_ASSIGN(base::StringMap kept, getSortedParameters(domains, parameters));

  for (const auto& domain : domains) {
    if (domain != "applog") continue;
    fmt::print("download MSA Cert, distro = {}, bundle_id = {}\n", base::EscapeControl(distro.Name),
               base::EscapeControl(distro.BundleId));
    // A certificate failure is only a warning: the distro is still written, and certificates saved
    // before the failure stay.
    if (auto written = createMsaCert(distro.BundleId); !written) {
      fmt::print("warning: {}\n", base::EscapeControl(written.error().Message()));
    }
  }

  // Without an icon URL the record names no icon, so packing skips it
  // instead of failing on a file that was never downloaded.
  std::string icon;
  if (!distro.IconURL.empty()) {
    TRY(http::DownloadFile(client_.Connection(), base::JoinPath(folder, kIconFile), distro.IconURL,
                           http::kMaxAnswerBytes));
    icon = kIconFile;
  }

  Distro record;
  record.DistroName = distro.Name;
  record.FileVersion = core::provider::kFileVersion;
  record.CliVersion = version::Version;
  record.BundleId = distro.BundleId;
  record.Platform = model::kPlatformAndroid;
  record.VariantMode = distro.VariantMode;
  record.Description = distro.Description;
  record.Domains = core::provider::SortedDomains(distro.Domains);
  record.Icon = std::move(icon);
  record.Parameters = std::move(kept);
  record.Theme = theme;
  return core::provider::WriteDataFile(base::JoinPath(folder, core::provider::kDistroFile),
                                       base::WriteJSON(ToJSON(record)));
}

// File names come from the bundle ids in the answer, not from the argument, hence the separator
// check. The files land in dataDir_ itself, and two entries with one bundle id share a path.
Status DataProvider::createMsaCert(const std::string& bundle_id) {
  TRY_ASSIGN(const model::MsaCerts certs, client_.GetMSACert(bundle_id));
  for (const auto& cert : certs.Certs) {
    TRY(base::CheckNoPathSeparator("bundle id", cert.BundleId));
    TRY(core::provider::WriteDataFile(
        base::JoinPath(dataDir_, fmt::format("{}.cert.pem", cert.BundleId)), cert.CertPem));
  }
  return Ok();
}

// Keeps every parameter that isn't a version key, and a version key only if a resolved domain owns
// it. If the domains own K1 and the parameters hold K1, K2 and an ordinary key, K2 alone is
// dropped.
Result<base::StringMap> getSortedParameters(const std::vector<std::string>& domains,
                                            const base::StringMap& parameters) {
  TRY_ASSIGN(const packer::DistroDomains resolved, packer::GetDistroDomains(domains));
  std::set<std::string> version_keys;
  for (const auto& [key, domain] : resolved) version_keys.insert(domain->GetVersionKey());
  base::StringMap kept;
  for (const auto& [key, value] : parameters) {
    const bool version_key = key.rfind(packer::kVersionKeyPrefix, 0) == 0;
    if (!version_key || version_keys.count(key) != 0) kept.emplace(key, value);
  }
  return kept;
}

}  // namespace mivra::core::android::provider
