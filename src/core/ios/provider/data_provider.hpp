#pragma once
// The iOS build data directory (<data dir>/ios): one folder per distro with
// "distro.json". Setup fills it from the build service; IterateDistro reads it.

#include <functional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/ios/provider/records.hpp"
#include "core/model/model.hpp"
#include "core/provider/data_provider_base.hpp"

namespace mivra::core::ios::provider {

using IteratorCallback = std::function<Status(const Distro&)>;

class DataProvider : public core::provider::DataProviderBase {
 public:
  // Fetches the distros, then cleans the requested distro folders (all of the
  // directory when none are named) and writes them: a failed request removes
  // nothing.
  Status Setup(const std::vector<std::string>& names);

  // Calls `callback` with the "distro.json" record of each named distro, in
  // order. Only named distros are visited: no names, no calls.
  Status IterateDistro(const std::vector<std::string>& names,
                       const IteratorCallback& callback) const;

 private:
  friend Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                              const http::Connector& connect);
  explicit DataProvider(DataProviderBase base) : DataProviderBase(std::move(base)) {}

  Result<std::vector<Distro>> fetchDistros(const std::vector<std::string>& names);
  static Distro makeRecord(const model::Distro& distro, const base::StringMap& parameters,
                           const std::optional<base::StringMap>& theme);
};

// The provider of <dir>/ios for the profile; prints the data-directory line.
Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect = http::DefaultConnector());

// Reduces the NVS AppIDs to the one of the configured provider, unchecked:
// without a provider key the parameters stay as they are.
base::StringMap filterNVSProviderParameters(const base::StringMap& parameters);

}  // namespace mivra::core::ios::provider
