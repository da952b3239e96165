#pragma once
// Edits of the Android project's own Gradle files: which layout the project
// uses, the "apply from" lines of the generated scripts, and the SDK
// repositories of settings.gradle. Every edit is additive and idempotent.

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::android::packer {

inline constexpr const char* kMainReference =
    "apply from: (\"${rootProject.rootDir}/MivraSDK.gradle\")";
inline constexpr const char* kSigningReference =
    "apply from: (\"${rootProject.rootDir}/MivraSDKSigning.gradle\")";
inline constexpr const char* kDependenciesReference =
    "apply from: (\"${rootProject.rootDir}/MivraSDKDeps.gradle\")";
inline constexpr const char* kRepositoryReference =
    "apply from: (\"${rootProject.rootDir}/MivraSDKRepo.gradle\")";

// The files of these edits are those of the workspace's project: its root
// build.gradle and settings.gradle, and <application_dir>/build.gradle (the
// application folder relative to the root, or absolute). Messages name them
// relative to the root.

// "v6" (repositories in the root build.gradle) or "v7" (plugins and
// repository management in settings.gradle), from the project's
// build.gradle and settings.gradle. On an error the layout is taken as "v6".
Result<std::string> GetGradleSyntaxVersion(const core::provider::Workspace& workspace);

// Whether any line of the file contains `text`.
Result<bool> ContainsField(const std::string& path, const std::string& text);

// Appends each line the file does not already contain (anywhere, as a
// substring), each ending with a line feed. The file must exist.
Status AppendToGradleIfNotExists(const std::string& path, const std::vector<std::string>& lines);

// Older layout: the three references into <applicationDir>/build.gradle and
// the repository reference into the root build.gradle.
Status insertSDKGradleReferences(const core::provider::Workspace& workspace,
                                 const std::string& application_dir);
// Newer layout: the three references into <applicationDir>/build.gradle; the
// root build.gradle is left alone (this flow writes no repository script).
Status insertSDKGradle7References(const core::provider::Workspace& workspace,
                                  const std::string& application_dir);

// The SDK repositories into settings.gradle.
Status PackSettingGradle7File(const core::provider::Workspace& workspace);

// The reads of the three steps above, writing nothing: each fails as its step
// would when a file it edits cannot be read.
Status checkSDKGradleReferences(const core::provider::Workspace& workspace,
                                const std::string& application_dir);
Status checkSDKGradle7References(const core::provider::Workspace& workspace,
                                 const std::string& application_dir);
Status CheckSettingGradle7File(const core::provider::Workspace& workspace);

// The repository lists of settings.gradle.
std::vector<std::string> PluginRepos();
std::vector<std::string> DependencyRepos();

}  // namespace mivra::core::android::packer
