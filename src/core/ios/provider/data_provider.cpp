#include "core/ios/provider/data_provider.hpp"

#include "core/base/json.hpp"
#include "core/base/path_text.hpp"
#include "core/model/model.hpp"
#include "core/platform/files.hpp"
#include "core/version/version.hpp"

namespace mivra::core::ios::provider {

Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect, platform::TextStream& out) {
  TRY_ASSIGN(core::provider::DataProviderBase base,
             DataProvider::Open(dir, cfg, connect, out, model::kPlatformIOS));
  return DataProvider(std::move(base));
}

Status DataProvider::Setup(const std::vector<std::string>& names) {
  // The iOS platform directory holds distro folders with "distro.json" only.
  const core::provider::DataLayout layout{{}, {}, {std::string(core::provider::kDistroFile)}};
  // Everything is asked of the service before anything is removed: a service
  // error leaves the build data as it was.
  std::vector<Distro> records;
  return fetch(
      names, layout,
      [&]() -> Status {
        TRY_ASSIGN(const model::Distros distros,
                   client_.ListDistros(std::string(model::kPlatformIOS)));
        return fetchDistros(
            names, distros,
            [](const std::string&, const base::StringMap& parameters) {
              return Result<base::StringMap>(filterNVSProviderParameters(parameters));
            },
            [&records](const model::Distro& distro, const base::StringMap& parameters,
                       const std::optional<base::StringMap>& theme) {
              records.push_back(makeRecord(distro, parameters, theme));
              return Ok();
            });
      },
      [&]() -> Status {
        for (const auto& record : records) {
          TRY(writeDistroRecord(record.DistroName, ToJSON(record)));
        }
        return Ok();
      });
}

base::StringMap filterNVSProviderParameters(const base::StringMap& parameters) {
  const auto provider = parameters.find(std::string(model::kNVSProviderKey));
  if (provider == parameters.end()) return parameters;
  const std::string app_id_key(model::kNVSAppIdKey);
  base::StringMap result;
  for (const auto& [key, value] : parameters) {
    if (key.rfind(app_id_key, 0) != 0) result.emplace(key, value);
  }
  const auto specific = parameters.find(app_id_key + "_" + provider->second);
  if (specific != parameters.end()) result[app_id_key] = specific->second;
  return result;
}

Distro DataProvider::makeRecord(const model::Distro& distro, const base::StringMap& parameters,
                                const std::optional<base::StringMap>& theme) {
  Distro record;
  record.DistroName = distro.Name;
  record.BundleId = "";  // nothing reads it on iOS
  record.FileVersion = core::provider::kFileVersion;
  record.CliVersion = version::Version;
  record.Platform = model::kPlatformIOS;
  record.Domains = core::provider::SortedDomains(distro.Domains);
  record.Parameters = parameters;
  record.Theme = theme;
  return record;
}

}  // namespace mivra::core::ios::provider
