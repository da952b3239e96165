#pragma once
// Inserts maven repository lines into the repository blocks of a
// settings.gradle (pluginManagement and dependencyResolutionManagement).

#include <string>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::android::packer {

class GradleSettingsManager {
 public:
  explicit GradleSettingsManager(std::string file_path) : filePath(std::move(file_path)) {}

  // Adds the addresses missing from each section at the top of its
  // "repositories {" block; the file is rewritten (atomically) in any case.
  Status InsertRepositories(const std::vector<std::string>& plugin_repos,
                            const std::vector<std::string>& dependency_repos) const;

  Result<std::string> readFile() const;
  Status writeFile(const std::string& content) const;

  std::string filePath;
};

GradleSettingsManager NewGradleSettingsManager(std::string file_path);

// The pure steps, exposed for tests.
std::string updateRepositories(const std::string& content,
                               const std::vector<std::string>& plugin_repos,
                               const std::vector<std::string>& dependency_repos);
std::vector<std::string> removeIfExists(std::vector<std::string> list, const std::string& address);
std::vector<std::string> generateRepoLines(const std::vector<std::string>& list);
std::string extractURL(const std::string& line);

}  // namespace mivra::core::android::packer
