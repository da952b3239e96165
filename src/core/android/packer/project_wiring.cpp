/*
 * Detects a project's Gradle layout by text search and wires the generated scripts into the
 * project's own Gradle files. The build.gradle edits are appends that skip a line already there;
 * settings.gradle goes through a settings manager instead. Each edit has a matching check that
 * reads the same files and writes nothing. Running the checks first reveals an unreadable file
 * before an earlier step has changed another one.
 */
#include "core/android/packer/project_wiring.hpp"

#include <fmt/format.h>

#include "core/android/packer/gradle7_settings_util.hpp"
#include "core/config/settings.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::android::packer {

// Takes the first configured repository, so the order of MavenRepositories matters and the list
// must not be empty.
std::vector<std::string> PluginRepos() {
  return {std::string(config::settings::MavenRepositories[0])};
}

std::vector<std::string> DependencyRepos() {
  std::vector<std::string> repos;
  for (auto r : config::settings::MavenRepositories) repos.emplace_back(r);
  return repos;
}

// Scans line by line and stops at the first match, so an overlong line fails the call only when no
// earlier line matched. The match is a case-sensitive substring: a Gradle comment or a longer word
// that contains the text counts too.
Result<bool> ContainsField(const std::string& path, const std::string& text) {
  TRY_ASSIGN(const std::string content, platform::ReadFile(path));
  constexpr size_t kMaxLine = 65536;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const bool has_lf = end != std::string::npos;
    if (!has_lf) end = content.size();
    // The limit counts the line feed: 65535 characters plus a line feed pass, 65536 plus a line
    // feed fail, and a last line of 65536 without one passes.
    if (end - start + (has_lf ? 1 : 0) > kMaxLine) return Errorf("read {}: line too long", path);
    std::string_view line(content.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(text) != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

Result<std::string> GetGradleSyntaxVersion(const core::provider::Workspace& workspace) {
  TRY_ASSIGN(const std::string root, workspace.AbsoluteRoot());
  const std::string build = root + "/build.gradle";
  const std::string settings = root + "/settings.gradle";
  TRY_ASSIGN(const bool allprojects, ContainsField(build, "allprojects"));
  // A match here settles the layout even when the build file has plugins too, and settings.gradle
  // is then not read. Otherwise both files must be readable, since all the searches run before the
  // result is chosen.
  if (allprojects) return std::string("v6");
  TRY_ASSIGN(const bool plugins, ContainsField(build, "plugins"));
  TRY_ASSIGN(const bool plugin_management, ContainsField(settings, "pluginManagement"));
  TRY_ASSIGN(const bool resolution, ContainsField(settings, "dependencyResolutionManagement"));
  return std::string(plugins || plugin_management || resolution ? "v7" : "v6");
}

Status AppendToGradleIfNotExists(const std::string& path, const std::vector<std::string>& lines) {
  TRY_ASSIGN(std::string content, platform::ReadFile(path));
  const std::string original = content;
  for (const auto& line : lines) {
    // Searches the content as grown so far, so a line given twice is added once. A commented-out
    // copy in the file also counts as present.
    if (content.find(line) != std::string::npos) continue;
    // Without this, a file ending in "}" and no line feed would get the new line glued to its last
    // one.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += line + '\n';
  }
  // Leaves the file untouched when nothing was added, so a repeated pack does not rewrite it.
  if (content == original) return Ok();
  return platform::ReplaceFile(path, content);
}

namespace {
std::string ModuleBuildGradle(const std::string& application_dir) {
  return platform::PathString(platform::ToPath(application_dir) / "build.gradle");
}

Status AppendModuleReferences(const core::provider::Workspace& workspace,
                              const std::string& application_dir,
                              const std::string& name_in_error) {
  const std::string path = workspace.Path(ModuleBuildGradle(application_dir));
  if (auto st = AppendToGradleIfNotExists(
          path, {kMainReference, kSigningReference, kDependenciesReference});
      !st) {
    return Wrapf(st.error(), "failed to update {}/build.gradle: {}", name_in_error, st.error());
  }
  return Ok();
}

Status CheckModuleReferences(const core::provider::Workspace& workspace,
                             const std::string& application_dir, const std::string& name_in_error) {
  // Reading is also the first thing the append does, so an unreadable file gives the same message
  // in both.
  if (auto read = platform::ReadFile(workspace.Path(ModuleBuildGradle(application_dir))); !read) {
    return Wrapf(read.error(), "failed to update {}/build.gradle: {}", name_in_error, read.error());
  }
  return Ok();
}
}  // namespace

Status insertSDKGradleReferences(const core::provider::Workspace& workspace,
                                 const std::string& application_dir) {
  // The module file comes first; if the root file then fails, the module keeps its new references
  // and a later run skips them.
  TRY(AppendModuleReferences(workspace, application_dir, application_dir));
  if (auto st = AppendToGradleIfNotExists(workspace.Path("build.gradle"), {kRepositoryReference});
      !st) {
    return Wrapf(st.error(), "failed to update build.gradle: {}", st.error());
  }
  return Ok();
}

Status insertSDKGradle7References(const core::provider::Workspace& workspace,
                                  const std::string& application_dir) {
  return AppendModuleReferences(workspace, application_dir, "app");
}

Status checkSDKGradleReferences(const core::provider::Workspace& workspace,
                                const std::string& application_dir) {
  TRY(CheckModuleReferences(workspace, application_dir, application_dir));
  if (auto read = platform::ReadFile(workspace.Path("build.gradle")); !read) {
    return Wrapf(read.error(), "failed to update build.gradle: {}", read.error());
  }
  return Ok();
}

Status checkSDKGradle7References(const core::provider::Workspace& workspace,
                                 const std::string& application_dir) {
  return CheckModuleReferences(workspace, application_dir, "app");
}

Status CheckSettingGradle7File(const core::provider::Workspace& workspace) {
  const auto manager = NewGradleSettingsManager(workspace.Path("settings.gradle"));
  if (auto read = manager.readFile(); !read) {
    return Wrapf(read.error(), "Error updating settings.gradle: {}\n", read.error());
  }
  return Ok();
}

Status PackSettingGradle7File(const core::provider::Workspace& workspace) {
  const auto manager = NewGradleSettingsManager(workspace.Path("settings.gradle"));
  if (auto st = manager.InsertRepositories(PluginRepos(), DependencyRepos()); !st) {
    return Wrapf(st.error(), "Error updating settings.gradle: {}\n", st.error());
  }
  return Ok();
}

}  // namespace mivra::core::android::packer
