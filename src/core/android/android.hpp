#pragma once
// The back end of the `mivra android` commands. One is made per command from
// the loaded profile.

#include <string>
#include <vector>

#include "core/android/packer/packer.hpp"
#include "core/android/provider/data_provider.hpp"
#include "core/android/provider/records.hpp"
#include "core/base/errors.hpp"
#include "core/config/config.hpp"
#include "core/http/client.hpp"
#include "core/provider/processer.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::android {

class AndroidProcesser
    : public core::provider::Processer<provider::DataProvider, &provider::NewDataProvider> {
 public:
  // Builds the profile's service client; makes no request. Fails when the
  // game id, build key or endpoint is empty (the first in that order). Its
  // connections are opened with the workspace's Connect, its lines go to
  // its Out, and the project it sets up is its ProjectRoot.
  static Result<AndroidProcesser> New(const config::Config& cfg,
                                      core::provider::Workspace workspace);

  // Fills <data_dir>/android from the service for `distros` (empty: all).
  Status Init(const std::string& data_dir, const std::vector<std::string>& distros);

  // Prints the Android distros of the service, sorted by name: as text, one
  // a line, "name (description)" or the bare name, control characters
  // escaped; or as one JSON array of {"name", "description"} objects.
  enum class ListFormat { Text, JSON };
  Status ListDistros(ListFormat format = ListFormat::Text);

  // Sets the project up for `distro`, from `data_dir`, or from a temporary
  // directory filled from the service and removed afterwards when `data_dir`
  // is empty. Gradle is not run.
  Status Setup(const std::string& distro, const std::string& data_dir,
               const std::string& application_dir);

  // Sets the project up for each distro in turn (empty: every distro, in name
  // order) and builds its APK with Gradle: "clean" once after the first pack,
  // then one build per distro, collected into "APKs".
  Status Build(const std::vector<std::string>& distros, const std::string& data_dir, bool debug,
               const std::vector<std::string>& gradle_options, const std::string& application_dir);

  // The packer's input for one distro of the data directory.
  packer::PackRequest NewPackRequest(const std::string& data_dir, const provider::Distro& distro,
                                     const provider::SigningKey& key,
                                     const std::string& application_dir) const;

 private:
  Status setupDistros(const std::vector<std::string>& distros, const std::string& data_dir,
                      bool build_apk, bool debug, const std::vector<std::string>& gradle_options,
                      const std::string& application_dir);

  explicit AndroidProcesser(Processer base) : Processer(std::move(base)) {}
};

}  // namespace mivra::core::android
