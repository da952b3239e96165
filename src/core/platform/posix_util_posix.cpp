#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Copies the bytes [from, to) of one regular file to the same place in
// another, in the kernel while `*in_kernel` (cleared where the system does
// not offer that), else through `buffer`. A source that ends early ends the
// range.
Status CopyRange(int in, int out, off_t from, off_t to, const std::string& source,
                 const std::string& destination, bool* in_kernel, std::vector<char>& buffer,
                 bool* source_failed) {
  off_t at = from;
#ifdef MIVRA_LINUX_FAST_PATHS
  while (*in_kernel && at < to) {
    loff_t in_at = at, out_at = at;
    const ssize_t n = copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(to - at), 0);
    if (n > 0) {
      at += n;
    } else if (n == 0) {
      return Ok();
    } else if (errno == EINTR) {
      continue;
    } else if (NotOffered(errno)) {
      *in_kernel = false;
    } else {
      return LastSystemError("copy", destination);
    }
  }
#else
  (void)in_kernel;
#endif
  if (at < to && buffer.empty()) buffer.resize(size_t{1} << 20);
  while (at < to) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - at, buffer.size()));
    const ssize_t n = pread(in, buffer.data(), want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      *source_failed = true;
      return LastSystemError("read", source);
    }
    if (n == 0) return Ok();
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(out, buffer.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return LastSystemError("write", destination);
      }
      done += w;
    }
    at += n;
  }
  return Ok();
}

// Copies a regular file of `size` bytes into an empty one, part by part:
// only the parts that hold data are copied, so the holes of a sparse
// source stay holes (and cost nothing) in the copy.
Status CopyDataParts(int in, int out, off_t size, const std::string& source,
                     const std::string& destination, bool* source_failed) {
  bool in_kernel = true;
  std::vector<char> buffer;
  for (off_t at = 0; at < size;) {
    off_t data = at, hole = size;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0) {
      data = at;  // not told: the rest is data
    } else {
      hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > size) hole = size;
    }
#endif
    TRY(CopyRange(in, out, data, hole, source, destination, &in_kernel, buffer, source_failed));
    at = hole;
  }
  // The length, with a hole at the end where the source has one.
  if (ftruncate(out, size) != 0) return LastSystemError("truncate", destination);
  return Ok();
}

}  // namespace

Status CopyContents(int in, int out, const std::string& source, const std::string& destination,
                    bool* source_failed) {
  *source_failed = false;
#ifdef MIVRA_LINUX_FAST_PATHS
  // A clone shares the source's blocks (btrfs, XFS): no data is copied. It
  // needs the whole file from offset 0, which is what callers pass.
  if (ioctl(out, FICLONE, in) == 0) return Ok();
#endif
  // Two regular files, from the start: copied by their data parts. Anything
  // else (a pipe, a device) is streamed.
  struct stat in_stat {
  }, out_stat{};
  if (fstat(in, &in_stat) == 0 && fstat(out, &out_stat) == 0 && S_ISREG(in_stat.st_mode) &&
      S_ISREG(out_stat.st_mode) && out_stat.st_size == 0 && lseek(in, 0, SEEK_CUR) == 0) {
    return CopyDataParts(in, out, in_stat.st_size, source, destination, source_failed);
  }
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
