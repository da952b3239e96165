/*
 * Folds the Gradle fragments of a distro's domains into one record. MergeGradle seeds the record
 * with the bundle id, default signing version and project syntax, passes each artifact domain's
 * fragment to CombineGradle, then lets the NVS step add to the result. Scalars, maps and lists
 * follow different conflict rules, so the order of the domains matters for some fields.
 */
#include "core/android/packer/merge.hpp"

#include "core/android/packer/project_wiring.hpp"

namespace mivra::core::android::packer {
namespace {

// A positive fragment value is taken unless the merged one is already set to
// a different positive value.
Status MergeSDKVersion(int64_t& merged, int64_t fragment, std::string_view field) {
  // Zero or less means the fragment sets no version. With merged at 0, a fragment of 21 is taken;
  // a second 21 passes; a 23 then fails, naming 21 and 23.
  if (fragment <= 0) return Ok();
  if (merged > 0 && merged != fragment) {
    return Errorf("multiple different {} values found, it is ambiguous which one to use: {}, {}",
                  field, merged, fragment);
  }
  merged = fragment;
  return Ok();
}

// Keeps order and duplicates. The two vectors must be distinct, since inserting a vector's own
// range into itself is undefined.
template <class T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Status CombineGradle(Gradle& merged, const Gradle& fragment) {
  TRY(MergeSDKVersion(merged.MinSDKVersion, fragment.MinSDKVersion, "MinSDKVersion"));
  TRY(MergeSDKVersion(merged.TargetSDKVersion, fragment.TargetSDKVersion, "TargetSDKVersion"));
  // A fragment holding the default cannot reset an earlier choice; among non-default values the
  // last one wins.
  if (fragment.SigningVersion != kDefaultSigningVersion) {
    merged.SigningVersion = fragment.SigningVersion;
  }
  // For a placeholder set by several fragments, the last value replaces the earlier ones without
  // an error.
  for (const auto& [name, value] : fragment.ManifestPlaceholders) {
    merged.ManifestPlaceholders[name] = value;
  }
  if (fragment.PackagingOptions) {
    if (!merged.PackagingOptions) merged.PackagingOptions.emplace();
    Append(merged.PackagingOptions->Excludes, fragment.PackagingOptions->Excludes);
    Append(merged.PackagingOptions->PickFirsts, fragment.PackagingOptions->PickFirsts);
    Append(merged.PackagingOptions->DoNotStrips, fragment.PackagingOptions->DoNotStrips);
  }
  Append(merged.ResValues, fragment.ResValues);
  Append(merged.Dependencies, fragment.Dependencies);
  Append(merged.CustomDependencies, fragment.CustomDependencies);
  return Ok();
}

Result<Gradle> MergeGradle(const std::string& distro_name, const std::string& bundle_id,
                           const base::StringMap& parameters, const DistroDomains& domains) {
  if (bundle_id.empty()) return Errorf("empty bundle id, distro={}", distro_name);
  auto syntax = GetGradleSyntaxVersion();
  if (!syntax) {
    return Wrapf(syntax.error(), "failed to get Gradle syntax version: {}", syntax.error());
  }

  Gradle merged;
  merged.ApplicationId = bundle_id;
  merged.PackagingOptions.emplace();
  merged.SigningVersion = kDefaultSigningVersion;
  merged.GradleSyntaxVersion = *syntax;

  for (const auto& [key, domain] : domains) {
    if (!domain->IsArtifact()) continue;
    TRY_ASSIGN(const std::optional<Gradle> fragment, domain->GetGradle(parameters));
    if (fragment) TRY(CombineGradle(merged, *fragment));
  }
  // Decided by the key alone, so it also applies when that domain is not an artifact.
  if (domains.count("norvex_account") != 0) TRY(appendNVSDependency(merged, parameters));
  return merged;
}

}  // namespace mivra::core::android::packer
