#pragma once
// The Gradle scripts written into the project root for one distro:
// MivraSDK.gradle (android block), MivraSDKDeps.gradle (SDK libraries),
// MivraSDKRepo.gradle (repositories, older layout only) and
// MivraSDKSigning.gradle (signing configurations). Each is rendered line by
// line from its data; values that end up inside a double-quoted Groovy string
// are escaped so that they are taken literally.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/android/packer/gradle.hpp"
#include "core/base/errors.hpp"

namespace mivra::core::android::packer {

inline constexpr std::string_view kMivraSDKGradle = "MivraSDK.gradle";
inline constexpr std::string_view kMivraSDKDepsGradle = "MivraSDKDeps.gradle";
inline constexpr std::string_view kMivraSDKRepoGradle = "MivraSDKRepo.gradle";
inline constexpr std::string_view kMivraSDKSigningGradle = "MivraSDKSigning.gradle";

// The data of the android-block, dependencies and repository scripts.
struct GradleTemplateData {
  std::string Distro;                // the distro name
  packer::Gradle Gradle;             // the merged settings
  std::vector<std::string> Domains;  // the distro's domain keys; no script prints them
};

// The data of the signing script. Holds the keystore password: never print it.
struct SigningTemplateData {
  std::string Distro;
  std::string StoreFile;  // the keystore relative to the project root ("MivraSDK/<name>")
  std::string StorePassword;
  std::string KeyAlias;
  std::string KeyPassword;
  std::string SigningVersion;  // empty: no buildTypes block
};

// A template renders its data into the whole text of one file.
using GradleTemplate = std::string (*)(const GradleTemplateData&);
// Template sets: file name -> template.
using GradleTemplateSet = std::map<std::string, GradleTemplate>;

// Repo, android-block and dependencies scripts (older layout).
GradleTemplateSet Gradle6TemplateSet();
// Android-block and dependencies scripts (newer layout: the repositories go
// into settings.gradle instead).
GradleTemplateSet Gradle7TemplateSet();

std::string RenderMivraSDKGradle(const GradleTemplateData& data);
std::string RenderMivraSDKDepsGradle(const GradleTemplateData& data);
std::string RenderMivraSDKRepoGradle(const GradleTemplateData& data);
std::string RenderMivraSDKSigningGradle(const SigningTemplateData& data);

// The content of a double-quoted Groovy string that reads back as `value`:
// backslash, double quote and dollar sign escaped, line feed and carriage
// return written as \n and \r.
std::string EscapeGroovyString(std::string_view value);
// A name for a header comment: line feeds and carriage returns become spaces.
std::string CommentText(std::string_view value);

enum class TemplateMode {
  Default,    // a new file gets 0666 before the umask; an existing one keeps its mode
  OwnerOnly,  // 0600, also for a file that exists (it holds a credential)
};

// Writes rendered template text to `file_name`, creating its folder (0755)
// and replacing any earlier content.
Status GenTemplate(const std::string& file_name, std::string_view rendered,
                   TemplateMode mode = TemplateMode::Default);

}  // namespace mivra::core::android::packer
