#include "core/platform/staged_file.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {

Status StagedFile::Commit() {
  if (!registration_) return SystemError("rename", target_, EBADF);
  // MoveFileExW replaces the name itself (a link standing there is not
  // followed) and, with write-through, returns once the move is on disk.
  const Status moved = win::MoveReplacing(path_, target_);
  if (!moved) registration_->RemoveNow();
  registration_.reset();
  return moved;
}

}  // namespace mivra::core::platform
