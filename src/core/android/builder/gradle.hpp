#pragma once
// Finding and running Gradle for the Android project of a workspace.

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/provider/workspace.hpp"

namespace mivra::core::android::builder {

// The Gradle command: GRADLE_HOME/bin/gradle when GRADLE_HOME is set (an
// empty value counts as set), else the project's wrapper (printed as
// "./gradlew", or ".\\gradlew.bat" on Windows), else "gradle" on PATH.
Result<std::string> LookupGradle(const core::provider::Workspace& workspace);

class Gradle {
 public:
  Gradle(std::string binary, core::provider::Workspace workspace)
      : binary_(std::move(binary)), workspace_(std::move(workspace)) {}
  const std::string& binary() const { return binary_; }

  // Prints "[<binary> <args...>]" to the workspace's Out and runs Gradle in
  // the project folder with the console's output, waiting for it to end. A
  // non-zero exit is "exit status N".
  Status Run(const std::vector<std::string>& args) const;

  // Refuses, before anything runs, arguments that could not reach Gradle as
  // they are (see platform::CheckArguments).
  Status CheckArguments(const std::vector<std::string>& args) const;

 private:
  // The argument list as it is started: the wrapper named inside the project.
  std::vector<std::string> commandLine(const std::vector<std::string>& args) const;

  std::string binary_;
  core::provider::Workspace workspace_;
};

Result<Gradle> NewGradle(const core::provider::Workspace& workspace);

}  // namespace mivra::core::android::builder
