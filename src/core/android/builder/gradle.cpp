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

Result<std::string> LookupGradle(const core::provider::Workspace& workspace) {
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
  if (const std::string wrapper = platform::LocalScript("gradlew");
      platform::IsExecutableFile(workspace.Path(wrapper))) {
    return wrapper;
  }
  if (auto found = platform::LookPath("gradle")) return found;
  return Errorf("unable to find gradle, Please install gradle 6.9.4 from {}",
                config::settings::GradleInstallPage);
}

Result<Gradle> NewGradle(const core::provider::Workspace& workspace) {
  TRY_ASSIGN(std::string binary, LookupGradle(workspace));
  return Gradle(std::move(binary), workspace);
}

std::vector<std::string> Gradle::commandLine(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{workspace_.Path(binary_)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Status Gradle::CheckArguments(const std::vector<std::string>& args) const {
  return platform::CheckArguments(commandLine(args));
}

Status Gradle::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> shown{binary_};
  shown.insert(shown.end(), args.begin(), args.end());
  workspace_.Out->Print("{}\n", base::BracketedArgs(shown));
  workspace_.Out->Flush();
  platform::ProcessOptions options;
  options.argv = commandLine(args);
  // In the current folder the child inherits it; only another project folder
  // is passed on.
  if (!workspace_.ProjectRoot.empty()) {
    TRY_ASSIGN(options.working_dir, workspace_.AbsoluteRoot());
  }
  TRY(platform::RunProcess(options));
  return Ok();
}

}  // namespace mivra::core::android::builder
