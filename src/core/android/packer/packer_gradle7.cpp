/*
 * Runs the shared pack flow for the newer Gradle layout, handing packWith the two steps that
 * differ: rendering the template set and then editing settings.gradle, and adding the script
 * references to the module's build file.
 */
#include "core/android/packer/packer_gradle7.hpp"

#include "core/android/packer/project_wiring.hpp"

namespace mivra::core::android::packer {

Result<DistroPackerGradle7> NewDistroPackerGradle7(const PackRequest& request,
                                                   const core::provider::Workspace& workspace) {
  TRY_ASSIGN(packer::DistroPacker inner, NewDistroPacker(request, workspace));
  return DistroPackerGradle7{std::move(inner)};
}

Status DistroPackerGradle7::packGradleFiles(const Gradle& gradle) const {
  if (auto st = DistroPacker.createGradleFile(gradle, Gradle7TemplateSet()); !st) {
    return Wrapf(st.error(), "error in createGradleFile: {}", st.error());
  }
  // This template set renders no repository script, so this edit is what brings the SDK
  // repositories into the project.
  if (auto st = PackSettingGradle7File(DistroPacker.workspace); !st) {
    return Wrapf(st.error(), "error in packSettingGradleFile: {}", st.error());
  }
  return Ok();
}

Status DistroPackerGradle7::Pack() {
  return DistroPacker.packWith(
      GradleLayout::kNewer, [this](const Gradle& gradle) { return packGradleFiles(gradle); },
      [this] { return DistroPacker.insertSDKGradle7References(); });
}

}  // namespace mivra::core::android::packer
