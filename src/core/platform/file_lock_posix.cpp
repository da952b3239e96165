#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/platform/fd_posix.hpp"
#include "core/platform/file_lock.hpp"

namespace mivra::core::platform {
namespace {

// Polled rather than blocking in flock(): a blocked flock() has no time
// limit, and interrupting it with an alarm would take a signal away from the
// signal watcher. The first retries come quickly, because the usual holder
// (another configure) keeps the lock for a few milliseconds.
constexpr std::chrono::milliseconds kFirstRetry{1};
constexpr std::chrono::milliseconds kLongestRetry{50};

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  // Read-only is enough for flock, and works on a lock file that is not
  // writable. O_NOFOLLOW: the lock file is mivra's own, never a link's target.
  posix::Fd fd(posix::OpenCloexec(path, O_RDONLY | O_CREAT | O_NOCTTY | O_NOFOLLOW, 0600));
  if (!fd.valid()) return LastSystemError("open", path);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds retry = kFirstRetry;
  while (true) {
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(path, fd.Release());
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LastSystemError("lock", path);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Errorf(
          "timed out after {} waiting for the lock file {}: another process still holds it",
          DescribeWait(wait), path);
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(retry, deadline - now));
    retry = std::min(retry * 2, kLongestRetry);
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  // Closing the only descriptor of the open file drops the lock.
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace mivra::core::platform
