/*
 * Fills the iOS build data directory from the service and reads it back. Setup runs in phases:
 * check the folders, fetch the records into memory, clean, then write. Fetching combines three
 * answers of the service, the distro list, the parameters and the theme, into one record per
 * distro. The NVS parameters are reduced on the way, so the stored file already holds the chosen
 * AppID.
 */
#include "core/ios/provider/data_provider.hpp"

#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/model/model.hpp"
#include "core/platform/files.hpp"
#include "core/version/version.hpp"

namespace mivra::core::ios::provider {

Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect) {
  TRY_ASSIGN(core::provider::DataProviderBase base,
             DataProvider::Open(dir, cfg, connect, model::kPlatformIOS));
  return DataProvider(std::move(base));
}

Status DataProvider::Setup(const std::vector<std::string>& names) {
  // The iOS platform directory holds distro folders with "distro.json" only.
  const core::provider::DataLayout layout{{}, {}, {std::string(core::provider::kDistroFile)}};
  // Everything is asked of the service before anything is removed: a service
  // error leaves the build data as it was.
  TRY(checkClean(names, layout));
  TRY_ASSIGN(const std::vector<Distro> records, fetchDistros(names));
  TRY(clean(names, layout));
  // A write error stops the loop after the clean: records written before it stay, and later ones
  // are not written.
  for (const auto& record : records) {
    const std::string folder = base::JoinPath(dataDir_, record.DistroName);
    TRY(core::provider::WriteDataFile(base::JoinPath(folder, core::provider::kDistroFile),
                                      base::WriteJSON(ToJSON(record))));
  }
  return Ok();
}

Status DataProvider::IterateDistro(const std::vector<std::string>& names,
                                   const IteratorCallback& callback) const {
  return iterateDistroRecords<Distro>(names, /*list_when_empty=*/false, callback);
}

// With provider "p", the keys <app id key>, <app id key>_p and <app id key>_q shrink to a single
// <app id key> holding the value of the _p entry. If there is no _p entry, no AppID is left, not
// even the plain one. The provider key and the app keys are kept.
base::StringMap filterNVSProviderParameters(const base::StringMap& parameters) {
  const auto provider = parameters.find(std::string(model::kNVSProviderKey));
  if (provider == parameters.end()) return parameters;
  const std::string app_id_key(model::kNVSAppIdKey);
  base::StringMap result;
  for (const auto& [key, value] : parameters) {
    // rfind with position 0 is a prefix test, so it drops the plain key and its per-provider forms
    // together.
    if (key.rfind(app_id_key, 0) != 0) result.emplace(key, value);
  }
  // Looked up in the input, because the loop has already left this entry out of the result.
  const auto specific = parameters.find(app_id_key + "_" + provider->second);
  if (specific != parameters.end()) result[app_id_key] = specific->second;
  return result;
}

Result<std::vector<Distro>> DataProvider::fetchDistros(const std::vector<std::string>& names) {
  TRY_ASSIGN(const model::Distros distros, client_.ListDistros(std::string(model::kPlatformIOS)));
  // No names means every distro the service listed, in name order, as the map is sorted.
  std::vector<std::string> visit = names;
  if (visit.empty()) {
    for (const auto& [name, distro] : distros.Distros) visit.push_back(name);
  }
  std::vector<Distro> records;
  for (const auto& name : visit) {
    // The name later becomes a folder below the data directory, so it has to pass as a single path
    // component.
    TRY(base::CheckPathComponent("distro name", name));
    const auto found = distros.Distros.find(name);
    // One unknown name fails the whole fetch, and Setup then returns before cleaning.
    if (found == distros.Distros.end()) return Errorf("unknown distro {}", name);
    TRY_ASSIGN(const model::DistroParameters parameters, client_.ListParameters(name));
    TRY_ASSIGN(const std::optional<base::StringMap> theme, client_.GetDistroTheme(name));
    records.push_back(
        makeRecord(found->second, filterNVSProviderParameters(parameters.Parameters), theme));
  }
  return records;
}

Distro DataProvider::makeRecord(const model::Distro& distro, const base::StringMap& parameters,
                                const std::optional<base::StringMap>& theme) {
  Distro record;
  record.DistroName = distro.Name;
  record.BundleId = "";  // nothing reads it on iOS
  // Both versions come from this program, not from the service's answer.
  record.FileVersion = core::provider::kFileVersion;
  record.CliVersion = version::Version;
  record.Platform = model::kPlatformIOS;
  record.Domains = core::provider::SortedDomains(distro.Domains);
  record.Parameters = parameters;
  record.Theme = theme;
  return record;
}

}  // namespace mivra::core::ios::provider
