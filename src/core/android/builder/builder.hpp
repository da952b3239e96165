#pragma once
// Builds one distro's APK with Gradle and collects it into "APKs".

#include <string>
#include <vector>

#include "core/android/builder/gradle.hpp"
#include "core/base/errors.hpp"

namespace mivra::core::android::builder {

struct BuildRequest {
  std::string Distro;
  bool Debug = false;                      // assembleDebug instead of assembleRelease
  bool CleanEnabled = false;               // run "clean" first in the same Gradle call
  std::vector<std::string> GradleOptions;  // passed on as separate arguments
};

class Builder {
 public:
  explicit Builder(Gradle gradle) : gradle_(std::move(gradle)) {}

  // Refuses Gradle options that could not reach Gradle as they are, before
  // the project is changed or anything runs.
  Status CheckGradleOptions(const std::vector<std::string>& options) const;
  // Gradle "clean --quiet".
  Status Clean() const;
  // "build apk for distro: `name`", the Gradle build, then CopyAPK.
  Status Build(const BuildRequest& request) const;
  // Copies every *.apk of the build's output folder into "APKs" as
  // <distro>_<local time>_<build type>.apk. Two copies made within the same
  // second never overwrite each other: the later one gets "_2", "_3", ...
  // before ".apk".
  Status CopyAPK(const BuildRequest& request) const;

 private:
  Gradle gradle_;
};

Result<Builder> NewBuilder();

// Whether the APKs of `distro` can be collected into "APKs" under a name a
// file system takes (up to 255 bytes), before Gradle runs: the error names
// the distro and the length.
Status CheckCollectedName(const std::string& distro, bool debug);

// "app" or "launcher" when that entry exists in the working directory, else "".
std::string getAppFolder();

// Streams `source` into a new file `destination` (creating its folder) and
// flushes it to stable storage. With `exclusive`, an existing destination is
// an error (EEXIST) rather than overwritten.
Status copyFile(const std::string& source, const std::string& destination, bool exclusive = false);

}  // namespace mivra::core::android::builder
