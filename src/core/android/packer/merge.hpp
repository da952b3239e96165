#pragma once
// Builds one distro's Gradle settings from its application id, fixed
// defaults and the fragments of its library-bearing domains, refusing
// conflicting SDK versions; a distro with "norvex_account" also gets the
// NVS library of its provider.

#include <string>

#include "core/android/packer/domains.hpp"
#include "core/android/packer/gradle.hpp"
#include "core/base/errors.hpp"
#include "core/base/string_map.hpp"

namespace mivra::core::android::packer {

// The merged record for a distro. Fails with "empty bundle id, distro=<name>"
// before looking at the project, and when the project's Gradle syntax cannot
// be told, a fragment cannot be built, two fragments disagree on an SDK
// version, or the NVS library cannot be selected.
Result<Gradle> MergeGradle(const std::string& distro_name, const std::string& bundle_id,
                           const base::StringMap& parameters, const DistroDomains& domains);

// Combines one domain fragment into the merged record.
Status CombineGradle(Gradle& merged, const Gradle& fragment);

}  // namespace mivra::core::android::packer
