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

core::provider::DataLayout DataProvider::writtenLayout() const {
  return {{fmt::format("{}.jks", game_id_), std::string(kSigningKeyFile)},
          {".cert.pem"},
          {std::string(core::provider::kDistroFile), std::string(kIconFile)}};
}

Status DataProvider::Setup(const std::vector<std::string>& names) {
  // Names, the game id and what the clean step would remove are checked
  // before any request; the two answers every fetch needs are read before
  // anything is removed.
  model::SigningKey answer;
  model::Distros distros;
  return fetch(
      names, writtenLayout(),
      [&]() -> Status {
        // The keystore is named after the game id: it must stay inside the folder.
        TRY(base::CheckPathComponent("game id", game_id_));
        TRY_ASSIGN(answer, client_.GetSigningKey(std::string(model::kPlatformAndroid)));
        TRY_ASSIGN(distros, client_.ListDistros(std::string(model::kPlatformAndroid)));
        return Ok();
      },
      [&]() -> Status {
        TRY(createSignKey(std::get<model::AndroidSigningKey>(answer)));
        return fetchDistros(
            names, distros,
            [this](const std::string& name, const base::StringMap& parameters) {
              return resolveNVSParameters(name, parameters);
            },
            [this](const model::Distro& distro, const base::StringMap& parameters,
                   const std::optional<base::StringMap>& theme) {
              return createDistro(distro, parameters, theme);
            });
      });
}

Status DataProvider::createSignKey(const model::AndroidSigningKey& key) {
  const std::string keystore = fmt::format("{}.jks", game_id_);
  TRY(core::provider::WriteDataFile(base::JoinPath(data_dir_, keystore), key.Keystore,
                                    platform::kOwnerOnly));
  const SigningKey record{key.KeyAlias, keystore, key.KeyPassword};
  return core::provider::WriteDataFile(base::JoinPath(data_dir_, kSigningKeyFile),
                                       base::WriteJSON(ToJSON(record)), platform::kOwnerOnly);
}

Result<base::StringMap> DataProvider::resolveNVSParameters(const std::string& name,
                                                           const base::StringMap& parameters) {
  out().Print("resolve Android NVS configuration, distro={}\n", base::EscapeControl(name));
  auto normalized = common::NormalizeNVSParameters(parameters);
  if (!normalized) {
    out().Print("failed to resolve Android NVS configuration, distro={}: {}\n",
                base::EscapeControl(name), base::EscapeControl(normalized.error().Message()));
    return Wrapf(normalized.error(), "distro {}: {}", name, normalized.error());
  }
  const auto provider = normalized->find(std::string(common::kNVSProviderKey));
  out().Print("resolved Android NVS configuration, distro={}, provider={}\n",
              base::EscapeControl(name),
              base::Quote(provider == normalized->end() ? "" : provider->second));
  return normalized;
}

Status DataProvider::createDistro(const model::Distro& distro, const base::StringMap& parameters,
                                  const std::optional<base::StringMap>& theme) {
  const std::string folder = base::JoinPath(data_dir_, distro.Name);
  const std::vector<std::string> domains = distro.Domains.value_or(std::vector<std::string>{});
  TRY_ASSIGN(base::StringMap kept, getSortedParameters(domains, parameters));

  for (const auto& domain : domains) {
    if (domain != "applog") continue;
    out().Print("download MSA Cert, distro = {}, bundle_id = {}\n",
                base::EscapeControl(distro.Name), base::EscapeControl(distro.BundleId));
    if (auto written = createMsaCert(distro.BundleId); !written) {
      out().Print("warning: {}\n", base::EscapeControl(written.error().Message()));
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
  return writeDistroRecord(distro.Name, ToJSON(record));
}

Status DataProvider::createMsaCert(const std::string& bundle_id) {
  TRY_ASSIGN(const model::MsaCerts certs, client_.GetMSACert(bundle_id));
  for (const auto& cert : certs.Certs) {
    TRY(base::CheckNoPathSeparator("bundle id", cert.BundleId));
    TRY(core::provider::WriteDataFile(
        base::JoinPath(data_dir_, fmt::format("{}.cert.pem", cert.BundleId)), cert.CertPem));
  }
  return Ok();
}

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
