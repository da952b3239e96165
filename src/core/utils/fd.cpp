/*
 * Closes descriptors and moves whole runs of bytes between them. CopyFdContents lets the kernel
 * copy first; where that is refused before a byte has moved, it reads blocks and passes each one
 * to WriteAll.
 */
#include "core/utils/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mivra::core::utils {

int Fd::Close() {
  int rc = 0;
  if (fd_ >= 0) rc = close(fd_);
  // Cleared even when close() fails, so the destructor cannot close a number that may have been
  // reused since.
  fd_ = -1;
  return rc;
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

Status CopyFdContents(int in, int out, const std::string& source, const std::string& destination) {
#ifdef __linux__
  bool copied_any = false;
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return Ok();
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                             errno == EINVAL || errno == EBADF;
    // After the first copied chunk every error but EINTR is final; the fallback is only for
    // descriptors the kernel refuses from the start.
    if (copied_any || !unsupported) return LastSystemError("copy", destination);
    break;
  }
#endif
  std::vector<char> buffer(size_t{1} << 20);
  while (true) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSystemError("read", source);
    }
    if (n == 0) return Ok();
    TRY(WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), destination));
  }
}

}  // namespace mivra::core::utils
