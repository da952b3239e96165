#include "core/android/builder/builder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/utils/fd.hpp"
#include "core/utils/file_util.hpp"
#include "core/utils/strings.hpp"

namespace mivra::core::android::builder {
namespace fs = std::filesystem;

namespace {

std::string BuildType(const BuildRequest& request) { return request.Debug ? "debug" : "release"; }

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return buffer;
}

}  // namespace

Result<Builder> NewBuilder() {
  TRY_ASSIGN(Gradle gradle, NewGradle());
  return Builder(std::move(gradle));
}

std::string getAppFolder() {
  for (const char* name : {"app", "launcher"}) {
    struct stat st{};
    if (stat(name, &st) == 0 || errno != ENOENT) return name;
  }
  return "";
}

Status copyFile(const std::string& source, const std::string& destination, bool exclusive) {
  utils::Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return LastSystemError("open", source);
  TRY(utils::MakeDirs(utils::DirName(destination)));
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  utils::Fd out(open(destination.c_str(), flags, 0666));
  if (out.get() < 0) return LastSystemError("open", destination);
  TRY(utils::CopyFdContents(in.get(), out.get(), source, destination));
  if (fsync(out.get()) != 0) return LastSystemError("sync", destination);
  if (out.Close() != 0) return LastSystemError("close", destination);
  return Ok();
}

Status Builder::Clean() const { return gradle_.Run({"clean", "--quiet"}); }

Status Builder::Build(const BuildRequest& request) const {
  if (!utils::IsPlainPathComponent(request.Distro)) {
    return Errorf("invalid distro name {}: it must be a single path component",
                  utils::Quote(request.Distro));
  }
  fmt::print("build apk for distro: `{}`\n", request.Distro);
  std::vector<std::string> args;
  if (request.CleanEnabled) args.emplace_back("clean");
  args.emplace_back(request.Debug ? "assembleDebug" : "assembleRelease");
  args.emplace_back("--stacktrace");
  args.insert(args.end(), request.GradleOptions.begin(), request.GradleOptions.end());
  TRY(gradle_.Run(args));
  return CopyAPK(request);
}

Status Builder::CopyAPK(const BuildRequest& request) const {
  const std::string type = BuildType(request);
  const fs::path output = fs::path(getAppFolder()) / "build" / "outputs" / "apk" / type;
  const std::string output_dir = output.string();

  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(output, ec);
  if (ec) return SystemError("open", output_dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return SystemError("readdir", output_dir, ec);
    names.push_back(it->path().filename().string());
  }
  if (ec) return SystemError("readdir", output_dir, ec);
  if (names.empty()) return Errorf("missing apk in {}", output_dir);
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".apk") != 0) continue;
    const std::string source = (output / name).string();
    const std::string stem = fmt::format("APKs/{}_{}_{}", request.Distro, LocalTimestamp(), type);
    for (int attempt = 1;; ++attempt) {
      const std::string destination =
          attempt == 1 ? stem + ".apk" : fmt::format("{}_{}.apk", stem, attempt);
      if (fs::exists(fs::symlink_status(destination, ec))) continue;
      fmt::print("copy apk from `{}` to `{}`\n", source, destination);
      const Status copied = copyFile(source, destination, /*exclusive=*/true);
      if (copied.ok()) break;
      if (!copied.error().Is(std::errc::file_exists)) return copied;
    }
  }
  return Ok();
}

}  // namespace mivra::core::android::builder
