/*
 * Makes temporary folders and files on Windows by trying random names until one is free. Both
 * loops let the creating call itself detect a clash, which leaves no gap between a check and the
 * creation. One FileSystemChange is held across all attempts.
 */
#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/platform/env.hpp"
#include "core/platform/random_name.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/temp_files.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {

namespace {
constexpr int kNameAttempts = 100;
}  // namespace

// The folder is new (created, not found); it gets the access rules of the
// user's temporary folder, which are the user's own.
Result<std::string> MakeTempDir(std::string_view prefix) {
  const std::string base = TempDirectory();
  std::string path;
  teardown::FileSystemChange change;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = base::JoinPath(base, std::string(prefix) + RandomName(10), base::PathStyle::kWindows);
    if (CreateDirectoryW(win::WidePath(path).c_str(), nullptr)) return path;
    // Only a clash moves on to another name; a missing base folder, for example, is reported on
    // the first attempt.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return win::LastWin32Error("mkdir", path);
  }
  return SystemError("mkdir", path, EEXIST);
}

Result<TempFile> CreateTempFile(const std::string& folder, std::string_view prefix,
                                std::string_view suffix) {
  teardown::FileSystemChange change;  // created and registered as one change
  std::string path;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = base::JoinPath(folder, std::string(prefix) + RandomName(10) + std::string(suffix),
                          base::PathStyle::kWindows);
    auto file = OutputFile::Create(path, kOwnerOnly, ModePolicy::Force, ExistingFile::Fail);
    // The return value is constructed, and its path registered, while `change` is still held.
    if (file) return TempFile(path, std::move(*file));
    if (!file.error().Is(std::errc::file_exists)) return file.error();
  }
  // All 100 names were taken; the error carries the last one.
  return SystemError("open", path, EEXIST);
}

}  // namespace mivra::core::platform
