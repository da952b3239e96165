#pragma once
// The back end of the `mivra ios` commands: fetching the iOS build data and
// writing the SDK files into the iOS project in the working directory. Both
// work on the one distro "app_store".

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"

namespace mivra::core::ios {

inline constexpr const char* kAppStoreDistro = "app_store";

class IOSProcesser {
 public:
  // Builds the profile's service client; makes no request. Fails when the
  // game id, build key or endpoint is empty (the first in that order).
  static Result<IOSProcesser> New(const config::Config& cfg);

  // Fills <data_dir>/ios from the service for `distros`.
  Status Init(const std::string& data_dir, const std::vector<std::string>& distros);

  // Writes "MivraSDK.json" (and the files of the distro's domains) for
  // `distro`, from `data_dir`, or from a temporary directory filled from the
  // service and removed afterwards when `data_dir` is empty.
  Status Setup(const std::string& distro, const std::string& data_dir);

 private:
  IOSProcesser(config::Config cfg, http::HttpClient client)
      : client_(std::move(client)), cfg_(std::move(cfg)) {}

  http::HttpClient client_;
  config::Config cfg_;
};

}  // namespace mivra::core::ios
