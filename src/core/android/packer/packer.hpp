#pragma once
// The distro packer: rewrites the Android project in the working directory
// (the project root) for one distro of the build data. Pack(request) picks
// the flow from the project's Gradle layout; every check of the request runs
// before anything in the project is touched.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/android/packer/domains.hpp"
#include "core/android/packer/gradle.hpp"
#include "core/android/packer/manifest/manifest.hpp"
#include "core/android/packer/scripts.hpp"
#include "core/android/packer/sdk_resources.hpp"
#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::android::packer {

// The folder of the project root that holds the distro's SDK files.
inline constexpr std::string_view kSDKRoot = "MivraSDK";

// The input of the packer for one distro. Holds the keystore password:
// never print it.
struct PackRequest {
  std::string DataDir;  // the Android platform directory of the build data
  std::string GameId;   // not read by the packer
  std::string DistroName;
  std::string Icon;  // icon file name in the distro folder; "" for none
  std::vector<std::string> Domains;
  base::StringMap Parameters;
  std::optional<base::StringMap> Theme;  // absent when the distro has none
  std::string BundleId;
  std::string VariantMode;
  std::string Keystore;  // keystore file name in DataDir; "" for none
  std::string KeystorePassword;
  std::string KeystoreAlias;
  std::string ApplicationDir;  // the application module, relative to the root or absolute
};

// The two Gradle layouts a project can have (see GetGradleSyntaxVersion).
enum class GradleLayout { kOlder, kNewer };

// Packs one distro (older Gradle layout; the newer one wraps it).
class DistroPacker {
 public:
  std::string applicationDir;
  std::string dataDir;
  DistroDomains domains;
  std::string distroDir;  // dataDir/<distro name>
  PackRequest options;    // the request with the normalised NVS parameters

  // The whole pack of the older layout.
  Status Pack();

  // Reads and checks everything a pack in `layout` needs before it changes
  // anything, failing with the message the step itself would give: the
  // merged Gradle record (given back for the pack), the keystore and icon of
  // the build data, the Gradle files it edits, the manifest (and, for an App
  // Link, the keystore opening), the network security configuration, and
  // each domain's own input. Bad input thus leaves the project as it was.
  Result<Gradle> check(GradleLayout layout) const;

  // Removes the MivraSDK folder (a missing one is fine).
  Status clean();
  Result<Gradle> mergeGradle() const;
  // Copies the keystore into MivraSDK (0600) and writes
  // MivraSDKSigning.gradle (0600); without a keystore, skips both.
  Status packSigningConfigs(const Gradle& gradle) const;
  // MivraSDKRepo.gradle, MivraSDK.gradle and MivraSDKDeps.gradle.
  Status packGradleFiles(const Gradle& gradle) const;
  // Renders every template of `set` into its file in the project root.
  Status createGradleFile(const Gradle& gradle, const GradleTemplateSet& set) const;

  // MivraSDK.json, the icon and the theme colours (sdk_resources.cpp).
  Status packSourceSets() const;
  Result<MivraSDKConfig> newMivraSDKConfig() const;
  Status packMivraSDKJson(const std::string& root) const;
  Status packIconFile(const std::string& root) const;
  Status packThemeColors(const std::string& root) const;

  Status insertSDKGradleReferences() const;
  Status insertSDKGradle7References() const;
  // Opens and edits the application's manifest; adds the NVS network
  // security rule for a tencentcloud_v2 norvex_account distro.
  Result<manifest::AndroidManifest> packAndroidManifest() const;
  // A norvex_account distro with the tencentcloud_v2 NVS provider.
  bool needsNVSNetworkSecurityConfig() const;

 private:
  friend class DistroPackerGradle7;
  // The steps both flows share, with the two that differ passed in.
  Status packWith(GradleLayout layout, const std::function<Status(const Gradle&)>& gradle_files,
                  const std::function<Status()>& references);
};

// Validates the request (NVS parameters, domains, names used in paths) and
// makes its packer. Prints the validation lines; touches nothing on disk.
// The rest of the input is checked by the pack itself, before its first write.
Result<DistroPacker> NewDistroPacker(const PackRequest& request);

// Packs one distro into the project in the working directory: prints
// "start setup for <name>", chooses the flow from the Gradle layout and runs it.
Status Pack(const PackRequest& request);

}  // namespace mivra::core::android::packer
