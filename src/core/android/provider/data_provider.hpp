#pragma once
// The Android build data directory (<data dir>/android): the game's keystore
// and "signing_key.json", the MSA certificates by bundle id, and one folder
// per distro with "distro.json" and the game icon. Setup fills it from the
// build service; IterateDistro and GetSigningKey read it.

#include <functional>
#include <string>
#include <vector>

#include "core/android/provider/records.hpp"
#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/model/model.hpp"
#include "core/provider/data_provider_base.hpp"

namespace mivra::core::android::provider {

using IteratorCallback = std::function<Status(const Distro&)>;

class DataProvider : public core::provider::DataProviderBase {
 public:
  // Clean the requested distro folders (all of the directory when none are
  // named), then fetch the signing key and the distros. The signing key and
  // the distro list are asked for before anything is removed, so a service
  // that fails them (or answers garbage) leaves the directory as it was.
  Status Setup(const std::vector<std::string>& names);

  // Calls `callback` with the "distro.json" record of each named distro, in
  // order; with no names, of every distro folder in ascending name order.
  Status IterateDistro(const std::vector<std::string>& names,
                       const IteratorCallback& callback) const;

  // Reads "signing_key.json"; join GetDataDir() and its Keystore for the path.
  Result<SigningKey> GetSigningKey() const;

 private:
  friend Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                              const http::Connector& connect);
  explicit DataProvider(DataProviderBase base) : DataProviderBase(std::move(base)) {}

  // What the fetch writes here: the game's keystore, "signing_key.json", MSA
  // certificates, and distro folders with "distro.json" and the icon.
  core::provider::DataLayout writtenLayout() const;

  Status createSignKey(const model::AndroidSigningKey& key);
  Status createDistros(const std::vector<std::string>& names, const model::Distros& distros);
  Status createDistro(const model::Distro& distro, const base::StringMap& parameters,
                      const std::optional<base::StringMap>& theme);
  Status createMsaCert(const std::string& bundle_id);
};

// The provider of <dir>/android for the profile; prints the data-directory
// line. Fails when the profile's game id, build key or endpoint is empty.
Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect = http::DefaultConnector());

// Keeps the parameters whose key does not begin with "sdk_android_version"
// and the version keys of the distro's own domains. Fails on a domain the
// catalogue lacks.
Result<base::StringMap> getSortedParameters(const std::vector<std::string>& domains,
                                            const base::StringMap& parameters);

}  // namespace mivra::core::android::provider
