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
#include "core/provider/workspace.hpp"

namespace mivra::core::android::packer {

// The merged record for a distro. Fails with "empty bundle id, distro=<name>"
// before looking at the project, and when the project's Gradle syntax cannot
// be told, a fragment cannot be built, two fragments disagree on an SDK
// version, or the NVS library cannot be selected. The project is the
// workspace's; the NVS selection is printed to its Out.
Result<Gradle> MergeGradle(const core::provider::Workspace& workspace,
                           const std::string& distro_name, const std::string& bundle_id,
                           const base::StringMap& parameters, const DistroDomains& domains);

// Combines one domain fragment into the merged record.
Status CombineGradle(Gradle& merged, const Gradle& fragment);

}  // namespace mivra::core::android::packer
