// The parts of file_lock.hpp that are the same on every system.
#include "core/platform/file_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace mivra::core::platform {
namespace {

// Polled rather than blocking: a blocked lock call has no time limit, and
// interrupting it would take a signal away from the signal watcher. The
// first retries come quickly, because the usual holder (another configure)
// keeps the lock for a few milliseconds.
constexpr std::chrono::milliseconds kFirstRetry{1};
constexpr std::chrono::milliseconds kLongestRetry{50};

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  TRY_ASSIGN(const std::intptr_t handle, lock_file::Open(path));
  FileLock lock(path, handle);  // closes the lock file on every way out
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds retry = kFirstRetry;
  while (true) {
    TRY_ASSIGN(const bool taken, lock_file::TryLock(handle, path));
    if (taken) return lock;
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
  // Closing the only handle of the open lock file drops the lock.
  if (handle_ != -1) lock_file::Close(handle_);
  handle_ = -1;
}

std::string DescribeWait(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000) return fmt::format("{} ms", ms);
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{:g} s", static_cast<double>(ms) / 1000.0);
}

}  // namespace mivra::core::platform
