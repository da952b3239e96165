/*
 * Makes temporary folders and files on POSIX systems under fresh random names. Both functions hold
 * a FileSystemChange while they create, so a teardown waits for them. CreateTempFile also
 * registers its path within that change, while MakeTempDir leaves registering to its caller.
 */
#include <stdlib.h>

#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/platform/env.hpp"
#include "core/platform/random_name.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/temp_files.hpp"

namespace mivra::core::platform {

namespace {
constexpr int kNameAttempts = 100;
}  // namespace

Result<std::string> MakeTempDir(std::string_view prefix) {
  std::string path = base::JoinPath(TempDirectory(), std::string(prefix) + "XXXXXX");
  teardown::FileSystemChange change;
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
  if (mkdtemp(path.data()) == nullptr) return LastSystemError("mkdir", path);
  return path;
}

Result<TempFile> CreateTempFile(const std::string& folder, std::string_view prefix,
                                std::string_view suffix) {
  teardown::FileSystemChange change;  // created and registered as one change
  std::string path;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = base::JoinPath(folder, std::string(prefix) + RandomName(10) + std::string(suffix));
    auto file = OutputFile::Create(path, kOwnerOnly, ModePolicy::Force, ExistingFile::Fail);
    if (file) return TempFile(path, std::move(*file));
    // Another name helps only against a clash, so other errors end the loop.
    if (!file.error().Is(std::errc::file_exists)) return file.error();
  }
  return SystemError("open", path, EEXIST);
}

}  // namespace mivra::core::platform
