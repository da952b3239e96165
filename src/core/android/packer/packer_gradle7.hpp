#pragma once
// The packer of the newer Gradle layout: the repositories go into
// settings.gradle instead of a MivraSDKRepo.gradle, and the root build.gradle
// is left alone. Every other step is the DistroPacker's.

#include "core/android/packer/packer.hpp"

namespace mivra::core::android::packer {

class DistroPackerGradle7 {
 public:
  packer::DistroPacker DistroPacker;

  // The whole pack of the newer layout.
  Status Pack();
  // MivraSDK.gradle and MivraSDKDeps.gradle, then the SDK repositories of
  // settings.gradle.
  Status packGradleFiles(const Gradle& gradle) const;
};

// NewDistroPacker, wrapped for the newer layout.
Result<DistroPackerGradle7> NewDistroPackerGradle7(const PackRequest& request,
                                                   const core::provider::Workspace& workspace);

}  // namespace mivra::core::android::packer
