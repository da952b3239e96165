#include <cstdio>

#include "core/base/path_text.hpp"
#include "core/platform/fd_posix.hpp"
#include "core/platform/staged_file.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {

Status StagedFile::Commit() {
  if (!registration_) return SystemError("rename", target_, EBADF);
  {
    // One change for the interruption's teardown: the temporary is either
    // still registered under its name or already in place.
    teardown::FileSystemChange change;
    // rename() replaces the name itself; a link standing there is not followed.
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
      const Error e = LastSystemError("rename", target_);
      registration_->RemoveNow();
      registration_.reset();
      return e;
    }
    registration_.reset();
  }
  const std::string folder = base::FolderOf(target_);
  return posix::SyncFolder(folder.empty() ? "." : folder);
}

}  // namespace mivra::core::platform
