#pragma once
// The domain catalogue: each SDK feature key a distro lists ("sdk", "qq", ...)
// maps to a Domain that names the feature's library (group
// "com.norvex.sdk.app", version from one build parameter), the parameters
// that become manifest placeholders, and an optional project step of its own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/android/packer/gradle.hpp"
#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"
#include "core/platform/console.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::android::packer::manifest {
class AndroidManifest;
}  // namespace mivra::core::android::packer::manifest

namespace mivra::core::android::packer {

inline constexpr std::string_view kSDKGroup = "com.norvex.sdk.app";
inline constexpr std::string_view kDependencyTypeAPI = "api";
inline constexpr std::string_view kDefaultSigningVersion = "release";
inline constexpr std::string_view kVersionKeyPrefix = "sdk_android_version";

struct PackDomainRequest {
  base::StringMap DistroParameters;  // after the NVS normalisation
  std::string BundleId;
  std::string DataDir;                  // the Android platform directory of the build data
  core::provider::Workspace Workspace;  // the project the step works in
  manifest::AndroidManifest* Manifest = nullptr;  // not owned; no catalogue domain uses it
};

class Domain {
 public:
  virtual ~Domain() = default;
  // The domain's Gradle fragment for a distro; nullopt for a domain without
  // a library. Fails when a parameter it needs is missing.
  virtual Result<std::optional<Gradle>> GetGradle(const base::StringMap& parameters) const = 0;
  // The key of the build parameter holding the library version ("" if none).
  virtual std::string GetVersionKey() const = 0;
  // True when the domain brings a library.
  virtual bool IsArtifact() const = 0;
  // The domain's own project step, run in the project root.
  virtual Status Pack(const PackDomainRequest& request) const = 0;
  // Reads and checks what Pack will need, writing nothing (no manifest is
  // open yet: request.Manifest is null). Fails as Pack would.
  virtual Status Check(const PackDomainRequest& request) const {
    (void)request;
    return Ok();
  }
};

// The common implementation of Domain.
struct DomainPacker {
  std::string ArtifactName;                  // artifact id inside kSDKGroup; "" for no library
  std::string VersionKey;                    // build parameter with the library version
  std::vector<std::string> PlaceHolderKeys;  // parameters that become placeholders
  std::optional<packer::Gradle> Gradle;      // a fixed fragment added to every distro

  Result<std::optional<packer::Gradle>> GetGradle(const base::StringMap& parameters) const;
  std::string GetVersionKey() const { return VersionKey; }
  bool IsArtifact() const { return !VersionKey.empty() && !ArtifactName.empty(); }
  Status Pack(const PackDomainRequest&) const { return Ok(); }
};

using DomainPtr = std::shared_ptr<const Domain>;
// Domains by key.
using DistroDomains = std::map<std::string, DomainPtr>;

// The constructors of the catalogue entries.
DomainPtr NewSDKDomain();
DomainPtr NewGameDomain();
DomainPtr NewNorvexAccountDomain();
DomainPtr NewSentryDomain();
DomainPtr NewThinkingDataDomain();
DomainPtr NewNorvexStoreDomain();
DomainPtr NewAppLogDomain();
DomainPtr NewSolarEngineDomain();
DomainPtr NewWeixinDomain();
DomainPtr NewWeiboDomain();
DomainPtr NewAgoraDomain();
DomainPtr NewDouyinOpenDomain();
DomainPtr NewQQDomain();

// The catalogue, built once; read-only afterwards.
const DistroDomains& DomainMap();

// Resolves domain keys (exact, case-sensitive); an unknown key fails with
// "the domain <key> must be implemented". A key listed twice gives one entry.
Result<DistroDomains> GetDistroDomains(const std::vector<std::string>& keys);

// The value of `key`, even when empty; a missing key fails with
// "the build parameter `<key>` does not exist".
Result<std::string> ExtractParameter(const base::StringMap& parameters, const std::string& key);
Result<base::StringMap> extractParameters(const base::StringMap& parameters,
                                          const std::vector<std::string>& keys);

// Appends the NVS library of the distro's provider to `gradle`, printing what
// it selects to `out`; no provider appends nothing.
Status appendNVSDependency(Gradle& gradle, const base::StringMap& parameters,
                           platform::TextStream& out);

}  // namespace mivra::core::android::packer
