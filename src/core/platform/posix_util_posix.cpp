#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform/posix_util.hpp"

#ifdef MIVRA_LINUX_FAST_PATHS
#include <linux/fs.h>
#endif

namespace mivra::core::platform::posix {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Fd::Close() {
  int rc = 0;
  if (fd_ >= 0) rc = close(fd_);
  fd_ = -1;
  return rc;
}

int OpenCloexec(const std::string& path, int flags, unsigned mode) {
  while (true) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSystemError("write", path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

namespace {

#ifdef MIVRA_LINUX_FAST_PATHS
// Errors that mean "this way of copying is not offered here", after which
// the next way is tried; nothing has been copied when they come.
bool NotOffered(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY ||
         error == EINVAL || error == EBADF || error == ENOTSUP;
}
#endif

Status CopyThroughBuffer(int in, int out, const std::string& source, const std::string& destination,
                         bool* source_failed) {
  std::vector<char> buffer(size_t{1} << 20);
  while (true) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *source_failed = true;
      return LastSystemError("read", source);
    }
    if (n == 0) return Ok();
    TRY(WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), destination));
  }
}

}  // namespace

Status CopyContents(int in, int out, const std::string& source, const std::string& destination,
                    bool* source_failed) {
  *source_failed = false;
#ifdef MIVRA_LINUX_FAST_PATHS
  // A clone shares the source's blocks (btrfs, XFS): no data is copied. It
  // needs the whole file from offset 0, which is what callers pass.
  if (ioctl(out, FICLONE, in) == 0) return Ok();
  // In the kernel, without a trip through user memory.
  bool copied_any = false;
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return Ok();
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (copied_any || !NotOffered(errno)) return LastSystemError("copy", destination);
    break;
  }
#endif
  return CopyThroughBuffer(in, out, source, destination, source_failed);
}

Status OpenPipe(Fd& read_end, Fd& write_end, const std::string& what) {
  int fds[2] = {-1, -1};
#ifdef MIVRA_LINUX_FAST_PATHS
  if (pipe2(fds, O_CLOEXEC) != 0) return LastSystemError("pipe", what);
#else
  // Only the main thread starts children, so no other thread can spawn one
  // between pipe() and fcntl() and leak these ends into it.
  if (pipe(fds) != 0) return LastSystemError("pipe", what);
  for (int fd : fds) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      const Error e = LastSystemError("pipe", what);
      close(fds[0]);
      close(fds[1]);
      return e;
    }
  }
#endif
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return Ok();
}

Status SyncFd(int fd, const std::string& path) {
#ifdef __APPLE__
  // fsync() on macOS leaves the data in the drive's cache; F_FULLFSYNC does
  // not, where the file system supports it.
  if (fcntl(fd, F_FULLFSYNC) == 0) return Ok();
#endif
  while (fsync(fd) != 0) {
    if (errno != EINTR) return LastSystemError("sync", path);
  }
  return Ok();
}

Status SyncFolder(const std::string& folder) {
  Fd fd(OpenCloexec(folder, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return LastSystemError("open", folder);
  if (fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
    return LastSystemError("sync", folder);
  }
  return Ok();
}

}  // namespace mivra::core::platform::posix
