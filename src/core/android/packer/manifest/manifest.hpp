#pragma once
// The editor of an application module's main AndroidManifest.xml: points the
// launcher icon at the SDK's icon and adds a verified App Link to the
// launcher activity; the network security edits live in nvs.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "core/android/packer/manifest/xml.hpp"
#include "core/base/errors.hpp"
#include "core/base/path_text.hpp"
#include "core/base/string_map.hpp"
#include "core/http/transport.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::android::packer::manifest {

// The distro parameter that carries the game's universal link.
inline constexpr std::string_view kGameUniversalLink = "game_universal_link";
// The SDK's launcher icon resource.
inline constexpr std::string_view kIconReference = "@mipmap/mivrasdk_ic_launcher";
// The SDK folder of the project root that holds the keystore copy.
inline constexpr std::string_view kSDKFolder = "MivraSDK";

// One statement of a Digital Asset Links file.
struct AssetLinksTarget {
  std::string Namespace;
  std::string PackageName;
  std::vector<std::string> Sha256CertFingerprints;
};
struct AssetLinks {
  std::vector<std::string> Relation;
  AssetLinksTarget Target;
};

// Whether the network security step writes its edits or only makes every
// check and read it would make.
enum class NVSEdit { kApply, kCheckOnly };

class AndroidManifest {
 public:
  // The project (files named relative to its root), where the lines go, and
  // the connections the asset links file is fetched over.
  core::provider::Workspace Workspace;
  std::string filepath;  // <application dir>/src/main/AndroidManifest.xml
  xml::Document doc;
  std::string packageName;  // the distro's bundle id
  std::string Keystore;     // file name of the keystore in MivraSDK/
  std::string KeystoreAlias;
  std::string KeystorePassword;

  // Makes the icon edit, then, for a valid universal link, the App Link.
  Status setup(const base::StringMap& parameters);
  // Points android:icon (added when missing) and android:roundIcon (when
  // present) at the SDK icon, and writes the manifest.
  Status packIcon(xml::Node application);
  // Adds an App Link intent filter for `link` to the launcher activity once
  // the link host's asset links file names our package and fingerprint.
  Status insertAppLink(xml::Node application, const std::string& link);

  // Makes sure the network security configuration permits cleartext HTTP for
  // the NVS domain and its subdomains (nvs.cpp). Prints its progress.
  Status EnsureNVSNetworkSecurityConfig(const std::string& applicationDir);
  Status ensureNVSNetworkSecurityConfig(const std::string& applicationDir,
                                        NVSEdit edit = NVSEdit::kApply);
  // Fails when a source set's manifest overrides the main manifest's
  // network security reference or, without one, its cleartext setting.
  Status checkNVSManifestOverrides(const std::string& applicationDir, const std::string& reference);

 private:
  Status ensureExistingNVSConfiguration(const std::string& applicationDir,
                                        const std::string& reference, NVSEdit edit);
  Status createNVSConfiguration(const std::string& applicationDir, xml::Node application,
                                NVSEdit edit);
};

// Reads <applicationDir>/src/main/AndroidManifest.xml of the workspace's
// project and runs setup. The keystore is read from MivraSDK/<keystore> of
// the project.
Result<AndroidManifest> NewAndroidManifest(const core::provider::Workspace& workspace,
                                           const base::StringMap& parameters,
                                           const std::string& bundleId, const std::string& keystore,
                                           const std::string& keystoreAlias,
                                           const std::string& keystorePassword,
                                           const std::string& applicationDir);

// Reads and checks everything NewAndroidManifest and, with `nvs`,
// EnsureNVSNetworkSecurityConfig will need, and writes nothing: the manifest
// parses and has an application element; for a valid universal link the
// keystore at `keystorePath` opens with the password; the network security
// configuration can take the NVS rule. Fails with the messages those steps
// give (a network security failure is printed as EnsureNVSNetworkSecurityConfig
// prints it).
enum class NVSCheck { kSkip, kRun };
Status CheckAndroidManifest(const core::provider::Workspace& workspace,
                            const base::StringMap& parameters, const std::string& keystorePath,
                            const std::string& keystorePassword, const std::string& applicationDir,
                            NVSCheck nvs);

// The first direct `activity` child with a MAIN/LAUNCHER filter, or none.
xml::Node GetMainActivity(xml::Node application);
// The first `intent-filter` of `activity` whose first action and first
// category carry these names, or none.
xml::Node GetIntentFilter(xml::Node activity, std::string_view action, std::string_view category);
// Fetches <scheme>://<host>/.well-known/assetlinks.json of `link` and checks
// that a statement names `bundleId` with `fingerprint` (case-insensitive).
Status fetchAndValidateAssetLinks(http::Transport& transport, const std::string& link,
                                  const std::string& bundleId, const std::string& fingerprint);
// A URL with a scheme and a host.
bool IsValidURL(const std::string& link);

using base::JoinClean;

}  // namespace mivra::core::android::packer::manifest
