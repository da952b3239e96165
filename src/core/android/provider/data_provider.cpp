#include "core/android/provider/data_provider.hpp"

namespace mivra::core::android::provider {

Result<DataProvider> NewDataProvider(const std::string& dir, const config::Config& cfg,
                                     const http::Connector& connect, platform::TextStream& out) {
  TRY_ASSIGN(core::provider::DataProviderBase base,
             DataProvider::Open(dir, cfg, connect, out, model::kPlatformAndroid));
  return DataProvider(std::move(base));
}

Result<SigningKey> DataProvider::GetSigningKey() const {
  SigningKey key;
  TRY(core::provider::LoadJSON(base::JoinPath(data_dir_, kSigningKeyFile), key));
  return key;
}

}  // namespace mivra::core::android::provider
