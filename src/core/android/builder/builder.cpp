/*
 * Runs Gradle for one distro and copies the resulting APKs out of the build tree into "APKs".
 * Build checks the distro name, runs Gradle and ends in CopyAPK, which finds the output by app
 * folder and build type. The paths are relative, so the current folder must stay the Android
 * project throughout. Names carry the local time, and an exclusive copy keeps existing files from
 * being overwritten.
 */
#include "core/android/builder/builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/base/path_text.hpp"
#include "core/base/strings.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/env.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"

namespace mivra::core::android::builder {

namespace {

std::string BuildType(const BuildRequest& request) { return request.Debug ? "debug" : "release"; }

// Gives 19 characters for a four-digit year, which fit the buffer with its closing zero. Hyphens
// stand between the time's parts because Windows refuses colons in file names.
std::string LocalTimestamp() {
  const std::tm local = platform::LocalTime(std::time(nullptr));
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return buffer;
}

// The name an APK is collected under: "<distro>_<local time>_<build type>.apk",
// from the second copy of one second on with "_<attempt>" before ".apk".
std::string CollectedName(const std::string& distro, const std::string& timestamp,
                          const std::string& type, int attempt) {
  const std::string stem = fmt::format("{}_{}_{}", distro, timestamp, type);
  return attempt == 1 ? stem + ".apk" : fmt::format("{}_{}.apk", stem, attempt);
}

// The longest file name the systems mivra runs on take (bytes on Linux and
// macOS; Windows counts UTF-16 units, never more than bytes).
constexpr size_t kMaxFileNameBytes = 255;
// Copies with a suffix up to this one are sure to fit.
constexpr int kLongestCheckedAttempt = 99;

}  // namespace

// Measures the longest name that is provided for. A release build adds 35 bytes to the distro name
// (28 for time, type and underscores, 7 for "_99.apk"), so 220 bytes pass and 221 fail; a debug
// build adds 33.
Status CheckCollectedName(const std::string& distro, bool debug) {
  const std::string longest =
      CollectedName(distro, LocalTimestamp(), debug ? "debug" : "release", kLongestCheckedAttempt);
  if (longest.size() <= kMaxFileNameBytes) return Ok();
  return Errorf(
      "distro name {} is too long to build: its APK would be collected under a name of up to {} "
      "bytes, and a file name may have {}",
      base::Quote(distro), longest.size(), kMaxFileNameBytes);
}

Result<Builder> NewBuilder() {
  TRY_ASSIGN(Gradle gradle, NewGradle());
  return Builder(std::move(gradle));
}

std::string getAppFolder() {
  for (const char* name : {"app", "launcher"}) {
    // An error other than not-found still picks the folder, so that a later read of it can report
    // the reason. With both present, "app" wins.
    if (auto info = platform::GetFileInfo(name); info || !info.error().IsNotFound()) return name;
  }
  return "";
}

Status copyFile(const std::string& source, const std::string& destination, bool exclusive) {
  platform::CopyOptions options;
  options.mode = 0666;
  options.existing = exclusive ? platform::ExistingFile::Fail : platform::ExistingFile::Truncate;
  options.flush = platform::FlushToStorage::Yes;
  return platform::CopyFile(source, destination, options);
}

Status Builder::CheckGradleOptions(const std::vector<std::string>& options) const {
  return gradle_.CheckArguments(options);
}

Status Builder::Clean() const { return gradle_.Run({"clean", "--quiet"}); }

Status Builder::Build(const BuildRequest& request) const {
  // The name becomes part of a path under "APKs", so a separator in it would move the copy
  // elsewhere.
  if (!base::IsPlainPathComponent(request.Distro)) {
    return Errorf("invalid distro name {}: it must be a single path component",
                  base::Quote(request.Distro));
  }
  TRY(CheckCollectedName(request.Distro, request.Debug));
  fmt::print("build apk for distro: `{}`\n", base::EscapeControl(request.Distro));
  std::vector<std::string> args;
  // Has to stand before the assemble task, or it could delete what that task has just built.
  if (request.CleanEnabled) args.emplace_back("clean");
  args.emplace_back(request.Debug ? "assembleDebug" : "assembleRelease");
  args.emplace_back("--stacktrace");
  args.insert(args.end(), request.GradleOptions.begin(), request.GradleOptions.end());
  TRY(gradle_.Run(args));
  return CopyAPK(request);
}

Status Builder::CopyAPK(const BuildRequest& request) const {
  const std::string type = BuildType(request);
  const auto output = platform::ToPath(getAppFolder()) / "build" / "outputs" / "apk" / type;
  const std::string output_dir = platform::PathString(output);

  std::vector<std::string> names;
  TRY_ASSIGN(const auto entries, platform::ReadDir(output_dir));
  for (const auto& entry : entries) names.push_back(entry.name);
  if (names.empty()) return Errorf("missing apk in {}", output_dir);
  // Fixes which APK gets which suffix: of a.apk and b.apk copied within one second, a.apk takes
  // the plain name and b.apk "_2".
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    // Compares from the last dot, so output-metadata.json and app.apk.idsig are both passed over.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".apk") != 0) continue;
    const std::string source = platform::PathString(output / platform::ToPath(name));
    const std::string timestamp = LocalTimestamp();
    for (int attempt = 1;; ++attempt) {
      const std::string destination =
          "APKs/" + CollectedName(request.Distro, timestamp, type, attempt);
      // Only skips names already seen to be taken. Another process may still create the file
      // before the copy, which then fails with file_exists and moves on to the next attempt.
      if (platform::GetLinkInfo(destination)) continue;
      fmt::print("copy apk from `{}` to `{}`\n", base::EscapeControl(source),
                 base::EscapeControl(destination));
      const Status copied = copyFile(source, destination, /*exclusive=*/true);
      if (copied.ok()) break;
      if (!copied.error().Is(std::errc::file_exists)) return copied;
    }
  }
  return Ok();
}

}  // namespace mivra::core::android::builder
