// The profile lock on Windows: LockFileEx on the whole lock file. The system
// drops the lock when the handle is closed or the process ends in any way.
#include "core/platform/file_lock.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform::lock_file {

Result<std::intptr_t> Open(const std::string& path) {
  // Shared for reading and writing so that other runs can open it to wait;
  // a link at the name is not followed (the lock file is mivra's own).
  win::Handle file(CreateFileW(win::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!file.valid()) return win::LastWin32Error("open", path);
  return reinterpret_cast<std::intptr_t>(file.Release());
}

Result<bool> TryLock(std::intptr_t handle, const std::string& path) {
  OVERLAPPED whole_file{};
  if (LockFileEx(reinterpret_cast<HANDLE>(handle),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole_file)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return win::Win32Error("lock", path, error);
}

void Close(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace mivra::core::platform::lock_file
