#pragma once
// Finding and running Gradle for the Android project in the working directory.

#include <string>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::android::builder {

// The Gradle command: GRADLE_HOME/bin/gradle when GRADLE_HOME is set (an
// empty value counts as set), else the project's wrapper (run and printed as
// "./gradlew", or ".\\gradlew.bat" on Windows), else "gradle" on PATH.
Result<std::string> LookupGradle();

class Gradle {
 public:
  explicit Gradle(std::string binary) : binary_(std::move(binary)) {}
  const std::string& binary() const { return binary_; }

  // Prints "[<binary> <args...>]" and runs Gradle in the current directory
  // with the console's output, waiting for it to end. A non-zero exit is
  // "exit status N".
  Status Run(const std::vector<std::string>& args) const;

  // Refuses, before anything runs, arguments that could not reach Gradle as
  // they are (see platform::CheckArguments).
  Status CheckArguments(const std::vector<std::string>& args) const;

 private:
  std::string binary_;
};

Result<Gradle> NewGradle();

}  // namespace mivra::core::android::builder
