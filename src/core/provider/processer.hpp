#pragma once
// What the Android and iOS back ends do the same way: the profile's service
// client, the workspace, filling a data directory for init, and the build
// data a setup or build works from. `Provider` is a platform's data
// provider: it has Setup(names) (the fetch) and GetDataDir() (its platform
// directory), and `Open` makes one for a data directory.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/platform/console.hpp"
#include "core/platform/temp_files.hpp"
#include "core/provider/data_provider_base.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::provider {

// The build data a setup or build works from: the given data directory, or a
// temporary one that holds the keystore and is removed when this goes, on
// every way out, Ctrl-C included.
template <class Provider>
struct BuildData {
  std::optional<platform::TempDir> Temp;
  Provider Data;
};

template <class Provider, Result<Provider> (*Open)(const std::string& dir, const config::Config&,
                                                   const http::Connector&, platform::TextStream&)>
class Processer {
 protected:
  // Builds the profile's service client; makes no request. Fails when the
  // game id, build key or endpoint is empty (the first in that order).
  static Result<Processer> open(const config::Config& cfg, Workspace workspace) {
    TRY_ASSIGN(http::HttpClient client, NewProfileClient(cfg, workspace.Connect));
    return Processer(cfg, std::move(client), std::move(workspace));
  }

  // `init`: fills <data_dir>/<platform> from the service for `names`, then
  // prints "finished to init build data, filepath=<dir>".
  Status init(const std::string& data_dir, const std::vector<std::string>& names) {
    TRY_ASSIGN(Provider data, openData(data_dir));
    TRY(data.Setup(names));
    workspace_.Out->Print("finished to init build data, filepath={}\n", data.GetDataDir());
    return Ok();
  }

  // Opens `data_dir`; when it is empty, a new temporary folder instead,
  // filled from the service for `names`.
  Result<BuildData<Provider>> buildData(const std::string& data_dir,
                                        const std::vector<std::string>& names) {
    std::optional<platform::TempDir> temp;
    std::string dir = data_dir;
    if (dir.empty()) {
      TRY_ASSIGN(platform::TempDir made, platform::TempDir::Create());
      temp.emplace(std::move(made));
      dir = temp->path();
    }
    TRY_ASSIGN(Provider data, openData(dir));
    if (temp) TRY(data.Setup(names));
    return BuildData<Provider>{std::move(temp), std::move(data)};
  }

  Result<Provider> openData(const std::string& dir) const {
    return Open(dir, cfg_, workspace_.Connect, *workspace_.Out);
  }

  config::Config cfg_;
  http::HttpClient client_;
  Workspace workspace_;

 private:
  Processer(config::Config cfg, http::HttpClient client, Workspace workspace)
      : cfg_(std::move(cfg)), client_(std::move(client)), workspace_(std::move(workspace)) {}
};

}  // namespace mivra::core::provider
