#pragma once
// The back end of the `mivra ios` commands: fetching the iOS build data and
// writing the SDK files into the iOS project. Both work on the one distro
// "app_store".

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/ios/provider/data_provider.hpp"
#include "core/provider/processer.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::ios {

inline constexpr const char* kAppStoreDistro = "app_store";

class IOSProcesser
    : public core::provider::Processer<provider::DataProvider, &provider::NewDataProvider> {
 public:
  // Builds the profile's service client; makes no request. Fails when the
  // game id, build key or endpoint is empty (the first in that order). Its
  // connections are opened with the workspace's Connect, its lines go to
  // its Out, and the project it sets up is its ProjectRoot.
  static Result<IOSProcesser> New(const config::Config& cfg, core::provider::Workspace workspace);

  // Fills <data_dir>/ios from the service for `distros`.
  Status Init(const std::string& data_dir, const std::vector<std::string>& distros);

  // Writes "MivraSDK.json" (and the files of the distro's domains) for
  // `distro`, from `data_dir`, or from a temporary directory filled from the
  // service and removed afterwards when `data_dir` is empty.
  Status Setup(const std::string& distro, const std::string& data_dir);

 private:
  explicit IOSProcesser(Processer base) : Processer(std::move(base)) {}
};

}  // namespace mivra::core::ios
