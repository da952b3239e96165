#pragma once
// Inside the POSIX implementation: which system-specific fast paths are
// compiled in, file descriptors with an owner that closes on every way out,
// and the loops that write or copy all of the bytes.

// Each fast path has a portable fallback beside it; building with
// MIVRA_PORTABLE_FALLBACKS (a CMake option) leaves them all out, so the
// fallbacks that macOS runs are tested on Linux too.

#if defined(__linux__) && !defined(MIVRA_PORTABLE_FALLBACKS)
// FICLONE, copy_file_range, O_TMPFILE with linkat, pipe2.
#define MIVRA_LINUX_FAST_PATHS 1
#endif

#if defined(__APPLE__) && !defined(MIVRA_PORTABLE_FALLBACKS)
// fclonefileat: a new file that shares the source's blocks (APFS).
#define MIVRA_MACOS_CLONEFILE 1
#endif

#if !defined(MIVRA_PORTABLE_FALLBACKS) && defined(MIVRA_HAVE_SPAWN_ADDCHDIR)
// posix_spawn_file_actions_addchdir_np, as the build found it in spawn.h: a
// child started in another folder.
#define MIVRA_SPAWN_ADDCHDIR 1
#endif

#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::platform::posix {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; gives back close()'s result (0 when already closed).
  int Close();
  // Gives up ownership without closing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// open() with O_CLOEXEC, retried on EINTR.
int OpenCloexec(const std::string& path, int flags, unsigned mode = 0);

// Writes all of `data`, retrying short writes. `path` names the file in errors.
Status WriteAll(int fd, std::string_view data, const std::string& path);

// Copies what is left of `in` to the empty file `out`: as a shared clone
// where the file system offers one, else (between regular files) only the
// parts that hold data, so that holes stay holes, in the kernel where the
// system offers that, else through a 1 MiB buffer. Errors name `source` for
// reading and `destination` for writing; `*source_failed` tells which of
// the two failed.
Status CopyContents(int in, int out, const std::string& source, const std::string& destination,
                    bool* source_failed);

// A pipe whose ends are closed on exec: pipe2 where the system has it, else
// pipe and FD_CLOEXEC. `what` names the pipe's user in errors.
Status OpenPipe(Fd& read_end, Fd& write_end, const std::string& what);

// Flushes a file's data and metadata to stable storage.
Status SyncFd(int fd, const std::string& path);

// Flushes a folder, so that a rename in it survives a crash. File systems
// that cannot flush a folder say so (EINVAL and the like); that is no failure.
Status SyncFolder(const std::string& folder);

}  // namespace mivra::core::platform::posix
