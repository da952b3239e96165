#include "core/android/builder/gradle.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/config/settings.hpp"
#include "core/utils/process.hpp"
#include "core/utils/strings.hpp"

namespace mivra::core::android::builder {

Result<std::string> LookupGradle() {
  if (const char* home = std::getenv("GRADLE_HOME"); home != nullptr) {
    const std::string bin = (std::filesystem::path(home) / "bin").lexically_normal().string();
    struct stat st{};
    if (stat(bin.c_str(), &st) != 0) {
      return Error("unable to find gradle at GRADLE_HOME/bin, please check the path");
    }
    const std::string launcher = bin + "/gradle";
    if (stat(launcher.c_str(), &st) != 0 && errno == ENOENT) {
      return Error("'gradle' not found in GRADLE_HOME/bin");
    }
    return launcher;
  }
  struct stat st{};
  if (stat(kGradleWrapper, &st) == 0 && S_ISREG(st.st_mode) && access(kGradleWrapper, X_OK) == 0) {
    return std::string(kGradleWrapper);
  }
  if (auto found = utils::LookPath("gradle")) return found;
  return Errorf("unable to find gradle, Please install gradle 6.9.4 from {}",
                config::settings::GradleInstallPage);
}

Result<Gradle> NewGradle() {
  TRY_ASSIGN(std::string binary, LookupGradle());
  return Gradle(std::move(binary));
}

Status Gradle::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return SystemError("getwd", "", ec);
  fmt::print("{}\n", utils::BracketedArgs(argv));
  std::fflush(stdout);
  utils::ProcessOptions options;
  options.argv = std::move(argv);
  options.working_dir = cwd.string();
  TRY(utils::RunProcess(options));
  return Ok();
}

}  // namespace mivra::core::android::builder
