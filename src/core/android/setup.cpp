// Setting the project up for distros, and building their APKs.
#include <optional>
#include <vector>

#include "core/android/android.hpp"
#include "core/android/builder/builder.hpp"
#include "core/android/packer/packer.hpp"
#include "core/android/provider/data_provider.hpp"
#include "core/config/config.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::android {
namespace {

// Runs that set up or build the same project take turns: two setups at once
// would leave files of both distros. The lock file lives in Gradle's own
// folder of the project, which "gradle clean" leaves alone (a clean removes
// build/, and on Windows could not while the file is held), and stays for
// the next run, like the profile file's lock.
Result<platform::FileLock> lockProject(const core::provider::Workspace& workspace) {
  TRY(platform::MakeDirs(workspace.Path(".gradle")));
  return platform::FileLock::Acquire(workspace.Path(".gradle/mivra.lock"), config::LockWait());
}

}  // namespace

packer::PackRequest AndroidProcesser::NewPackRequest(const std::string& data_dir,
                                                     const provider::Distro& distro,
                                                     const provider::SigningKey& key,
                                                     const std::string& application_dir) const {
  packer::PackRequest request;
  request.DataDir = data_dir;
  request.GameId = cfg_.GameId;
  request.DistroName = distro.DistroName;
  request.Icon = distro.Icon;
  request.Domains = distro.Domains.value_or(std::vector<std::string>{});
  request.Parameters = distro.Parameters;
  request.Theme = distro.Theme;
  request.BundleId = distro.BundleId;
  request.VariantMode = distro.VariantMode;
  request.Keystore = key.Keystore;
  request.KeystoreAlias = key.KeyAlias;
  request.KeystorePassword = key.Password;
  request.ApplicationDir = application_dir;
  return request;
}

Status AndroidProcesser::Setup(const std::string& distro, const std::string& data_dir,
                               const std::string& application_dir) {
  return setupDistros({distro}, data_dir, false, false, {}, application_dir);
}

Status AndroidProcesser::Build(const std::vector<std::string>& distros, const std::string& data_dir,
                               bool debug, const std::vector<std::string>& gradle_options,
                               const std::string& application_dir) {
  return setupDistros(distros, data_dir, true, debug, gradle_options, application_dir);
}

Status AndroidProcesser::setupDistros(const std::vector<std::string>& distros,
                                      const std::string& data_dir, bool build_apk, bool debug,
                                      const std::vector<std::string>& gradle_options,
                                      const std::string& application_dir) {
  TRY_ASSIGN(const platform::FileLock project_lock, lockProject(workspace_));
  using BuildData = core::provider::BuildData<provider::DataProvider>;
  TRY_ASSIGN(const BuildData build_data, buildData(data_dir, distros));
  const provider::DataProvider& data = build_data.Data;
  TRY_ASSIGN(const provider::SigningKey key, data.GetSigningKey());

  // Every requested distro is loaded before the first pack: a misspelt or
  // missing one fails the run before the project is rewritten or Gradle
  // runs, not after the distros before it were built.
  std::vector<provider::Distro> records;
  TRY(data.IterateDistro(distros, [&](const provider::Distro& distro) -> Status {
    records.push_back(distro);
    return Ok();
  }));

  if (!build_apk) {
    for (const auto& distro : records) {
      TRY(packer::Pack(NewPackRequest(data.GetDataDir(), distro, key, application_dir),
                       workspace_));
    }
    return Ok();
  }

  TRY_ASSIGN(const builder::Builder apk_builder, builder::NewBuilder(workspace_));
  TRY(apk_builder.CheckGradleOptions(gradle_options));
  for (const auto& distro : records) TRY(builder::CheckCollectedName(distro.DistroName, debug));
  bool cleaned = false;
  for (const auto& distro : records) {
    TRY(packer::Pack(NewPackRequest(data.GetDataDir(), distro, key, application_dir), workspace_));
    if (!cleaned) {
      TRY(apk_builder.Clean());
      cleaned = true;
    }
    TRY(apk_builder.Build({distro.DistroName, debug, false, gradle_options}));
  }
  return Ok();
}

}  // namespace mivra::core::android
