#pragma once
// An exclusive lock that mivra processes take on a lock file before a
// read-modify-write of a file they share (the profile file), so that no run
// overwrites another's change with an older copy.
//
// The lock belongs to the open lock file, not to its name: the system drops
// it when the holder closes the file or ends in any way (a crash or SIGKILL
// included), so a lock left over by a dead process never exists and the
// lock file itself is kept for the next run. The lock is advisory: only
// programs that take it wait for it. POSIX: flock(2) on the whole file
// (also across NFS on Linux); Windows: LockFileEx.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

class FileLock {
 public:
  // Opens the lock file `path` (created empty and owner-only when missing;
  // its folder must exist) and takes the exclusive lock, waiting up to
  // `wait` while another process holds it. Errors: the file system's
  // ("open <path>: ..."), or after the wait "timed out after <wait> waiting
  // for the lock file <path>: another process still holds it".
  static Result<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

  const std::string& path() const { return path_; }

 private:
  FileLock(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void Release();

  std::string path_;
  std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
};

// What each system provides for FileLock: opening the lock file, one try
// at the exclusive lock without waiting, and closing (which drops the lock).
namespace lock_file {
Result<std::intptr_t> Open(const std::string& path);
// True when the lock was taken, false when another process holds it.
Result<bool> TryLock(std::intptr_t handle, const std::string& path);
void Close(std::intptr_t handle);
}  // namespace lock_file

// A wait as it is shown in messages: "10 s", "1.5 s", "250 ms".
std::string DescribeWait(std::chrono::milliseconds wait);

}  // namespace mivra::core::platform
