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

class DataProvider
    : public core::provider::PlatformDataProvider<Distro, core::provider::UnnamedWalk::kNone> {
 public:
  // Fetches the distros, then cleans the requested distro folders (all of the
  // directory when none are named) and writes them: a failed request removes
  // nothing.
  Status Setup(const std::vector<std::string>& names);

 private:
  friend Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                              const http::Connector& connect,
                                              platform::TextStream& out);
  explicit DataProvider(DataProviderBase base) : PlatformDataProvider(std::move(base)) {}

  static Distro makeRecord(const model::Distro& distro, const base::StringMap& parameters,
                           const std::optional<base::StringMap>& theme);
};

// The provider of <dir>/ios for the profile, reaching the service with
// `connect` and printing to `out`; prints the data-directory line.
Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect, platform::TextStream& out);

// Reduces the NVS AppIDs to the one of the configured provider, unchecked:
// without a provider key the parameters stay as they are.
base::StringMap filterNVSProviderParameters(const base::StringMap& parameters);

}  // namespace mivra::core::ios::provider
