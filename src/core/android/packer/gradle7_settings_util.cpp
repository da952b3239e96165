/*
 * Adds maven repository addresses to the text of a settings.gradle without parsing Groovy:
 * sections are recognised by whole lines compared after trimming. InsertRepositories reads the
 * file, passes its text through updateRepositories and writes the result back. The text is walked
 * twice, first to strike out addresses a section already has, then to copy the lines and insert
 * what is left. Everything between reading and writing is a pure function of its arguments.
 */
#include "core/android/packer/gradle7_settings_util.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/strings.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::android::packer {

GradleSettingsManager NewGradleSettingsManager(std::string file_path) {
  return GradleSettingsManager(std::move(file_path));
}

Result<std::string> GradleSettingsManager::readFile() const {
  auto text = platform::ReadFile(filePath);
  if (!text) return Wrapf(text.error(), "error reading file: {}", text.error());
  return text;
}

Status GradleSettingsManager::writeFile(const std::string& content) const {
  return platform::ReplaceFile(filePath, content, 0644);
}

// A failed read returns before writeFile, so the file on disk is then untouched.
Status GradleSettingsManager::InsertRepositories(
    const std::vector<std::string>& plugin_repos,
    const std::vector<std::string>& dependency_repos) const {
  TRY_ASSIGN(const std::string content, readFile());
  return writeFile(updateRepositories(content, plugin_repos, dependency_repos));
}

// Takes the text between the first two single quotes: "maven { url 'x' }" splits into three pieces
// and piece 1 is x. A line without a single quote has one piece and gives "".
std::string extractURL(const std::string& line) {
  const auto pieces = base::Split(line, "'");
  return pieces.size() < 2 ? "" : pieces[1];
}

// Works on its own copy of the list and drops the first equal entry; an address that is not listed
// leaves it unchanged.
std::vector<std::string> removeIfExists(std::vector<std::string> list, const std::string& address) {
  const auto it = std::find(list.begin(), list.end(), address);
  if (it != list.end()) list.erase(it);
  return list;
}

std::vector<std::string> generateRepoLines(const std::vector<std::string>& list) {
  std::vector<std::string> lines;
  for (const auto& address : list)
    lines.push_back(fmt::format("        maven {{ url '{}' }}", address));
  return lines;
}

std::string updateRepositories(const std::string& content,
                               const std::vector<std::string>& plugin_repos,
                               const std::vector<std::string>& dependency_repos) {
  // Windows editors start a UTF-8 file with a byte-order mark: it is not part
  // of the first line, and it stays in front of the file.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Without this step the mark would stick to the first line, and a section header there would not
  // compare equal.
  if (content.rfind(kByteOrderMark, 0) == 0) {
    return std::string(kByteOrderMark) + updateRepositories(content.substr(kByteOrderMark.size()),
                                                            plugin_repos, dependency_repos);
  }
  // Split and Join use the same separator, so untouched lines, blank ones and a final newline come
  // back as they were.
  const std::vector<std::string> lines = base::Split(content, "\n");

  // Pass 1: what each section already lists.
  std::vector<std::string> plugin_to_add = plugin_repos;
  std::vector<std::string> dependency_to_add = dependency_repos;
  bool in_plugin = false, in_dependency = false;
  for (const auto& line : lines) {
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed == "pluginManagement {") {
      in_plugin = true;
    } else if (trimmed == "dependencyResolutionManagement {") {
      in_dependency = true;
    } else if (trimmed == "}") {
      // Flags stand in for brace counting: the first line holding just "}" ends the section,
      // normally the one closing its repositories block. A one-line maven entry ends in a brace
      // too but is not equal to "}", so it keeps the section open.
      in_plugin = in_dependency = false;
    } else if (trimmed.find("maven { url") != std::string_view::npos) {
      const std::string address = extractURL(line);
      if (in_plugin) {
        plugin_to_add = removeIfExists(plugin_to_add, address);
      } else if (in_dependency) {
        dependency_to_add = removeIfExists(dependency_to_add, address);
      }
    }
  }

  // Pass 2: the missing addresses go right after each section's "repositories {".
  std::vector<std::string> updated;
  // Both flags start afresh, since a section left open at the end of pass 1 would leak into pass
  // 2.
  in_plugin = in_dependency = false;
  for (const auto& line : lines) {
    updated.push_back(line);
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed == "pluginManagement {") {
      in_plugin = true;
    } else if (trimmed == "dependencyResolutionManagement {") {
      in_dependency = true;
    } else if (trimmed == "repositories {") {
      if (in_plugin && !plugin_to_add.empty()) {
        // New lines land ahead of the entries already there, and Gradle searches repositories in
        // the order they are declared.
        for (auto& l : generateRepoLines(plugin_to_add)) updated.push_back(std::move(l));
      } else if (in_dependency && !dependency_to_add.empty()) {
        for (auto& l : generateRepoLines(dependency_to_add)) updated.push_back(std::move(l));
      }
    } else if (trimmed == "}") {
      in_plugin = in_dependency = false;
    }
  }
  return base::Join(updated, "\n");
}

}  // namespace mivra::core::android::packer
