// The profile lock on Windows: LockFileEx on the whole lock file. The system
// drops the lock when the handle is closed or the process ends in any way.
#include <algorithm>
#include <thread>

#include "core/platform/file_lock.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

// Polled rather than blocking, as on other systems: a blocked LockFileEx
// has no time limit of its own.
constexpr std::chrono::milliseconds kFirstRetry{1};
constexpr std::chrono::milliseconds kLongestRetry{50};

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  // Shared for reading and writing so that other runs can open it to wait;
  // a link at the name is not followed (the lock file is mivra's own).
  win::Handle file(CreateFileW(win::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!file.valid()) return win::LastWin32Error("open", path);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds retry = kFirstRetry;
  while (true) {
    OVERLAPPED whole_file{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole_file)) {
      return FileLock(path, reinterpret_cast<std::intptr_t>(file.Release()));
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return win::Win32Error("lock", path, error);
    }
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
  // Closing the only handle of the open file drops the lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace mivra::core::platform
