/*
 * Opens the Android build data directory and reads its records back; a failed open returns its
 * error before a provider exists.
 */
#include "core/android/provider/data_provider.hpp"

namespace mivra::core::android::provider {

Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect) {
  TRY_ASSIGN(core::provider::DataProviderBase base,
             DataProvider::Open(dir, cfg, connect, model::kPlatformAndroid));
  return DataProvider(std::move(base));
}

Status DataProvider::IterateDistro(const std::vector<std::string>& names,
                                   const IteratorCallback& callback) const {
  // With no names given, the flag makes the call walk the distro folders instead of doing nothing.
  return iterateDistroRecords<Distro>(names, /*list_when_empty=*/true, callback);
}

Result<SigningKey> DataProvider::GetSigningKey() const {
  SigningKey key;
  // A failed load returns its error, so a half-filled key never reaches the caller.
  TRY(core::provider::LoadJSON(base::JoinPath(dataDir_, kSigningKeyFile), key));
  return key;
}

}  // namespace mivra::core::android::provider
