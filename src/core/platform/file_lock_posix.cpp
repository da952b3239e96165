// The profile lock here: flock(2) on the whole lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/file_lock.hpp"
#include "core/platform/posix_util.hpp"

namespace mivra::core::platform::lock_file {

Result<std::intptr_t> Open(const std::string& path) {
  // Read-only is enough for flock, and works on a lock file that is not
  // writable. O_NOFOLLOW: the lock file is mivra's own, never a link's target.
  posix::Fd fd(posix::OpenCloexec(path, O_RDONLY | O_CREAT | O_NOCTTY | O_NOFOLLOW, 0600));
  if (!fd.valid()) return LastSystemError("open", path);
  return static_cast<std::intptr_t>(fd.Release());
}

Result<bool> TryLock(std::intptr_t handle, const std::string& path) {
  while (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return LastSystemError("lock", path);
  }
  return true;
}

void Close(std::intptr_t handle) { close(static_cast<int>(handle)); }

}  // namespace mivra::core::platform::lock_file
