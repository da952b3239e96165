/*
 * Picks a Gradle launcher once, in NewGradle, and runs it as a child process with the arguments
 * given. CheckArguments and Run put the same launcher in front of the arguments, so what is
 * checked is what would run.
 */
#include "core/android/builder/gradle.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/base/strings.hpp"
#include "core/config/settings.hpp"
#include "core/platform/env.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"
#include "core/platform/process.hpp"

namespace mivra::core::android::builder {

Result<std::string> LookupGradle() {
  // Once the variable is set, the answer comes from it alone: a bad path is an error, with no fall
  // back to the wrapper or PATH. For example, /opt/gradle/ gives /opt/gradle/bin/gradle.
  if (const auto home = platform::GetEnv("GRADLE_HOME")) {
    const std::string bin =
        platform::PathString((platform::ToPath(*home) / "bin").lexically_normal());
    if (!platform::GetFileInfo(bin)) {
      return Error("unable to find gradle at GRADLE_HOME/bin, please check the path");
    }
    const std::string launcher = bin + "/gradle";
    if (auto info = platform::GetFileInfo(launcher); !info && info.error().IsNotFound()) {
      // Where programs are found by extension (gradle.bat on Windows), as on
      // PATH; the launcher is still named without it.
      if (!platform::LookPath(launcher)) return Error("'gradle' not found in GRADLE_HOME/bin");
    }
    return launcher;
  }
  // Comes before PATH, so a project keeps the Gradle version its wrapper names.
  if (const std::string wrapper = platform::LocalScript("gradlew");
      platform::IsExecutableFile(wrapper)) {
    return wrapper;
  }
  if (auto found = platform::LookPath("gradle")) return found;
  return Errorf("unable to find gradle, Please install gradle 6.9.4 from {}",
                config::settings::GradleInstallPage);
}

Result<Gradle> NewGradle() {
  TRY_ASSIGN(std::string binary, LookupGradle());
  return Gradle(std::move(binary));
}

Status Gradle::CheckArguments(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::CheckArguments(argv);
}

Status Gradle::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  fmt::print("{}\n", base::BracketedArgs(argv));
  // The child writes to the same output itself; without the flush, the line above could appear
  // after Gradle's own.
  std::fflush(stdout);
  platform::ProcessOptions options;
  options.argv = std::move(argv);  // in the current folder, which the child inherits
  TRY(platform::RunProcess(options));
  return Ok();
}

}  // namespace mivra::core::android::builder
