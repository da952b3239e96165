#pragma once
// The back end of the `mivra android` commands. One is made per command from
// the loaded profile.

#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/utils/errors.hpp"

namespace mivra::core::android {

class AndroidProcesser {
 public:
  // Builds the profile's service client; makes no request. Fails when the
  // game id, build key or endpoint is empty (the first in that order).
  static Result<AndroidProcesser> New(const config::Config& cfg);

  // Fills <data_dir>/android from the service for `distros` (empty: all).
  Status Init(const std::string& data_dir, const std::vector<std::string>& distros);

  // Prints the Android distros of the service, sorted by name, one a line:
  // "name (description)" or the bare name.
  Status ListDistros();

 private:
  AndroidProcesser(config::Config cfg, http::HttpClient client)
      : cfg_(std::move(cfg)), client_(std::move(client)) {}

  config::Config cfg_;
  http::HttpClient client_;
};

}  // namespace mivra::core::android
