/*
 * Turns the domains of a distro into Gradle settings and packing work. A fixed catalogue maps
 * domain names to shared objects, and GetDistroDomains picks from it by key. The entries forward
 * to the DomainPacker they hold, which builds a dependency from the build parameters; AppLogDomain
 * alone replaces the packing step, to copy a certificate. appendNVSDependency works apart from the
 * catalogue and adds one more library to a Gradle fragment the caller already has.
 */
#include "core/android/packer/domains.hpp"

#include <fmt/format.h>

#include "core/android/common/nvs.hpp"
#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/files.hpp"
#include "core/provider/file_util.hpp"

namespace mivra::core::android::packer {
namespace {

// A catalogue entry: the common implementation behind the Domain interface.
class DomainBase : public Domain {
 public:
  explicit DomainBase(DomainPacker packer) : packer_(std::move(packer)) {}
  Result<std::optional<Gradle>> GetGradle(const base::StringMap& parameters) const override {
    return packer_.GetGradle(parameters);
  }
  std::string GetVersionKey() const override { return packer_.GetVersionKey(); }
  bool IsArtifact() const override { return packer_.IsArtifact(); }
  Status Pack(const PackDomainRequest& request) const override { return packer_.Pack(request); }

 protected:
  // Holds what tells one catalogue entry from another; the derived classes add no fields of their
  // own.
  DomainPacker packer_;
};

// NewGameDomain makes one of these too, so the type does not tell the two domains apart.
class SDKDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class NorvexAccountDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class SentryDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class ThinkingDataDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class NorvexStoreDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class SolarEngineDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class WeixinDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class WeiboDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class AgoraDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class DouyinOpenDomain final : public DomainBase {
  using DomainBase::DomainBase;
};
class QQDomain final : public DomainBase {
  using DomainBase::DomainBase;
};

// Copies the MSA certificate of the distro's bundle id into the project's
// SDK assets, when the build data holds one.
class AppLogDomain final : public DomainBase {
 public:
  using DomainBase::DomainBase;
  Status Pack(const PackDomainRequest& request) const override {
    // The id becomes part of both the source and the target name, so a separator in it could lead
    // out of the data or assets folder.
    TRY(base::CheckNoPathSeparator("bundle id", request.BundleId));
    const std::string name = fmt::format("{}.cert.pem", request.BundleId);
    const std::string source = base::JoinPath(request.DataDir, name);
    // Having no certificate is normal and ends in success. Only not-found counts as that: after
    // any other query error the copy is still tried. For com.example.game the file looked for is
    // com.example.game.cert.pem, and the copy keeps that name.
    if (auto info = platform::GetFileInfo(source); !info && info.error().IsNotFound()) return Ok();
    return core::provider::CopyFile(
        source, request.Workspace.Path(base::JoinPath("MivraSDK/assets", name)));
  }
  // The certificate, when the build data holds one, must be readable.
  Status Check(const PackDomainRequest& request) const override {
    TRY(base::CheckNoPathSeparator("bundle id", request.BundleId));
    // Has to be the same path that Pack copies from, or the check would cover a different file.
    const std::string source =
        base::JoinPath(request.DataDir, fmt::format("{}.cert.pem", request.BundleId));
    if (auto info = platform::GetFileInfo(source); !info && info.error().IsNotFound()) return Ok();
    return core::provider::CheckCopySource(source);
  }
};

DomainPacker Library(std::string artifact, std::string version_key,
                     std::vector<std::string> placeholders = {}) {
  // The last value leaves out extra Gradle settings, so GetGradle gives these domains the default
  // signing version.
  return DomainPacker{std::move(artifact), std::move(version_key), std::move(placeholders),
                      std::nullopt};
}

void PrintNVSFailure(platform::TextStream& out, const Error& error) {
  out.Print("failed to select Android NVS dependency: {}\n", base::EscapeControl(error.Message()));
}

}  // namespace

Result<std::optional<Gradle>> DomainPacker::GetGradle(const base::StringMap& parameters) const {
  // An empty optional is a success: the domain adds nothing to Gradle, and no parameter is looked
  // up for it.
  if (!IsArtifact()) return std::optional<packer::Gradle>();
  // A missing version or placeholder parameter fails the whole call, so no partly filled fragment
  // gets out. With version 1.2.0 and qq_app_id 42, the qq domain gives a dependency on artifact qq
  // at 1.2.0 and the placeholder qq_app_id set to 42.
  TRY_ASSIGN(std::string version, ExtractParameter(parameters, VersionKey));
  TRY_ASSIGN(base::StringMap placeholders, extractParameters(parameters, PlaceHolderKeys));

  // The type needs its namespace here because the member named Gradle hides it.
  packer::Gradle fragment;
  fragment.Dependencies.push_back(GradleDependency{std::string(kSDKGroup), ArtifactName,
                                                   std::move(version), false,
                                                   std::string(kDependencyTypeAPI)});
  fragment.ManifestPlaceholders = std::move(placeholders);
  fragment.SigningVersion = kDefaultSigningVersion;
  // Overrides the defaults, the signing version included. The dependency and the placeholders set
  // above stay, since they come from the parameters.
  if (Gradle) {
    fragment.MinSDKVersion = Gradle->MinSDKVersion;
    fragment.TargetSDKVersion = Gradle->TargetSDKVersion;
    fragment.ResValues = Gradle->ResValues;
    fragment.PackagingOptions = Gradle->PackagingOptions;
    fragment.SigningVersion = Gradle->SigningVersion;
    fragment.CustomDependencies = Gradle->CustomDependencies;
  }
  return std::optional<packer::Gradle>(std::move(fragment));
}

DomainPtr NewSDKDomain() {
  return std::make_shared<SDKDomain>(Library("mivra", "sdk_android_version"));
}
// Has an empty artifact name and version key, as there is no library to name.
DomainPtr NewGameDomain() { return std::make_shared<SDKDomain>(Library("", "")); }
DomainPtr NewNorvexAccountDomain() {
  return std::make_shared<NorvexAccountDomain>(
      Library("norvex-account", "sdk_android_version_norvex_account"));
}
DomainPtr NewSentryDomain() {
  return std::make_shared<SentryDomain>(Library("sentry", "sdk_android_version_sentry"));
}
DomainPtr NewThinkingDataDomain() {
  return std::make_shared<ThinkingDataDomain>(
      Library("thinking-data", "sdk_android_version_thinking_data"));
}
DomainPtr NewNorvexStoreDomain() {
  return std::make_shared<NorvexStoreDomain>(
      Library("norvex-store", "sdk_android_version_norvex_store"));
}
DomainPtr NewAppLogDomain() {
  return std::make_shared<AppLogDomain>(Library("applog", "sdk_android_version_applog"));
}
DomainPtr NewSolarEngineDomain() {
  return std::make_shared<SolarEngineDomain>(
      Library("solar_engine", "sdk_android_version_solar_engine"));
}
DomainPtr NewWeixinDomain() {
  return std::make_shared<WeixinDomain>(Library("weixin", "sdk_android_version_weixin"));
}
DomainPtr NewWeiboDomain() {
  return std::make_shared<WeiboDomain>(Library("weibo", "sdk_android_version_weibo"));
}
DomainPtr NewAgoraDomain() {
  return std::make_shared<AgoraDomain>(Library("agora", "sdk_android_version_agora"));
}
DomainPtr NewDouyinOpenDomain() {
  return std::make_shared<DouyinOpenDomain>(
      Library("douyin-open", "sdk_android_version_douyin_open"));
}
// The one entry with a placeholder: GetGradle copies the qq_app_id parameter under the same name
// and fails when it is absent.
DomainPtr NewQQDomain() {
  return std::make_shared<QQDomain>(Library("qq", "sdk_android_version_qq", {"qq_app_id"}));
}

const DistroDomains& DomainMap() {
  // Built on the first call and kept for the rest of the run. Callers share the domain objects
  // through their pointers, so a domain must not hold state that belongs to one distro.
  static const DistroDomains catalogue = {
      {"sdk", NewSDKDomain()},
      {"game", NewGameDomain()},
      {"norvex_account", NewNorvexAccountDomain()},
      {"sentry", NewSentryDomain()},
      {"thinking_data", NewThinkingDataDomain()},
      {"norvex_store", NewNorvexStoreDomain()},
      {"applog", NewAppLogDomain()},
      {"solar_engine", NewSolarEngineDomain()},
      {"weixin", NewWeixinDomain()},
      {"weibo", NewWeiboDomain()},
      {"agora", NewAgoraDomain()},
      {"douyin_open", NewDouyinOpenDomain()},
      {"qq", NewQQDomain()},
  };
  return catalogue;
}

// One unknown key fails the whole selection. A repeated key is harmless: "sdk", "qq", "sdk" gives
// two entries, which point at the catalogue's own objects.
Result<DistroDomains> GetDistroDomains(const std::vector<std::string>& keys) {
  const DistroDomains& catalogue = DomainMap();
  DistroDomains domains;
  for (const auto& key : keys) {
    const auto it = catalogue.find(key);
    if (it == catalogue.end()) return Errorf("the domain {} must be implemented", key);
    domains.emplace(key, it->second);
  }
  return domains;
}

Result<std::string> ExtractParameter(const base::StringMap& parameters, const std::string& key) {
  const auto it = parameters.find(key);
  if (it == parameters.end()) return Errorf("the build parameter `{}` does not exist", key);
  // A parameter that is present but empty is a success here; a caller that needs text has to check
  // for it.
  return it->second;
}

Result<base::StringMap> extractParameters(const base::StringMap& parameters,
                                          const std::vector<std::string>& keys) {
  base::StringMap values;
  // Stops at the first key that is missing, which the error then names. Without keys the result is
  // an empty map.
  for (const auto& key : keys) {
    TRY_ASSIGN(std::string value, ExtractParameter(parameters, key));
    values[key] = std::move(value);
  }
  return values;
}

// Changes the fragment only at the very end, so a failure or a skipped provider leaves it as it
// was. Failures are both printed and returned.
Status appendNVSDependency(Gradle& gradle, const base::StringMap& parameters,
                           platform::TextStream& out) {
  out.Print("select Android NVS dependency\n");
  // Gives the same empty text for an absent key and an empty value, so both mean "no provider"
  // below, and both count as a missing version.
  const auto value_of = [&](std::string_view key) {
    const auto it = parameters.find(std::string(key));
    return it == parameters.end() ? std::string() : it->second;
  };
  auto artifact = common::NVSArtifact(value_of(common::kNVSProviderKey));
  if (!artifact) {
    PrintNVSFailure(out, artifact.error());
    return artifact.error();
  }
  if (artifact->empty()) {
    out.Print("skip Android NVS dependency: provider is not configured\n");
    return Ok();
  }
  // The NVS library has no version parameter of its own: it takes the one that the norvex_account
  // domain uses.
  constexpr std::string_view kVersionKey = "sdk_android_version_norvex_account";
  const std::string version = value_of(kVersionKey);
  // Text of spaces alone is refused as well. Trimming serves only this test; the dependency gets
  // the version as delivered.
  if (base::TrimSpace(version).empty()) {
    Error missing = Errorf("missing {} for Android NVS dependency", kVersionKey);
    PrintNVSFailure(out, missing);
    return missing;
  }
  gradle.Dependencies.push_back(GradleDependency{std::string(kSDKGroup), *artifact, version, false,
                                                 std::string(kDependencyTypeAPI)});
  // Only the version is escaped, because it comes from the parameters; the group is a constant and
  // the artifact one of NVSArtifact's fixed names.
  out.Print("selected Android NVS dependency: {}:{}:{}\n", kSDKGroup, *artifact,
            base::EscapeControl(version));
  return Ok();
}

}  // namespace mivra::core::android::packer
