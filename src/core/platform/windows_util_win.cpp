#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <functional>
#include <thread>

#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform::win {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

namespace {
// Paths this long may need the "\\?\" form: the classic limit is MAX_PATH
// (260) with the terminating null, and a folder must leave room for an 8.3
// name below it.
constexpr size_t kClassicLimit = MAX_PATH - 12;
}  // namespace

std::wstring WidePath(std::string_view utf8) {
  std::wstring path = Wide(utf8);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.size() < kClassicLimit || path.starts_with(L"\\\\?\\")) return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return path;
  full.resize(written);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ENOEXEC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BUSY:
      return EBUSY;
    default:
      return EINVAL;
  }
}

Error Win32Error(std::string_view op, std::string_view path, DWORD error) {
  // Sharing violations get words of their own: the file is there, another
  // program holds it.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Error(fmt::format("{} {}: the file is in use by another program", op, path),
                 std::error_code(EACCES, std::generic_category()));
  }
  return SystemError(op, path, ErrnoOf(error));
}

Error LastWin32Error(std::string_view op, std::string_view path) {
  return Win32Error(op, path, GetLastError());
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> ExecutableExtensions() {
  std::vector<std::wstring> out;
  wchar_t buffer[1024] = {};
  const DWORD n = GetEnvironmentVariableW(L"PATHEXT", buffer, 1024);
  const std::wstring text = n > 0 && n < 1024 ? std::wstring(buffer, n) : L".COM;.EXE;.BAT;.CMD";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring item = text.substr(start, end - start);
    if (!item.empty()) {
      if (item.front() != L'.') item.insert(item.begin(), L'.');
      out.push_back(std::move(item));
    }
    start = end + 1;
  }
  return out;
}

Status WriteAll(HANDLE file, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
      return LastWin32Error("write", path);
    }
    data.remove_prefix(written);
  }
  return Ok();
}

Result<size_t> ReadSome(HANDLE file, char* buffer, size_t size, std::string_view path) {
  DWORD got = 0;
  if (!::ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got,
                  nullptr)) {
    // The far end of a pipe closing is its end of data.
    if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
    return LastWin32Error("read", path);
  }
  return static_cast<size_t>(got);
}

namespace {

// How long another program may hold a file before an open or a replacement
// is given up: the pauses between attempts, about two seconds in all.
constexpr int kHeldAttempts = 20;
constexpr auto kHeldPause = std::chrono::milliseconds(100);

// Another program has the file open in a way that excludes this use of it.
bool IsHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// A replacement is also refused for a moment while a deletion is pending.
bool IsHeldForReplacing(DWORD error) { return IsHeld(error) || error == ERROR_ACCESS_DENIED; }

// Calls `attempt` (ERROR_SUCCESS or the error it met) again while
// `held(error)` says another program holds the file, for about two seconds,
// and gives back the last error. An interruption ends the waiting with
// ERROR_OPERATION_ABORTED.
DWORD RetryWhileHeld(const std::function<DWORD()>& attempt, bool (*held)(DWORD)) {
  DWORD error = ERROR_SUCCESS;
  for (int i = 0; i <= kHeldAttempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(kHeldPause);
    if (InterruptSignal() != 0) return ERROR_OPERATION_ABORTED;
    error = attempt();
    if (error == ERROR_SUCCESS || !held(error)) break;
  }
  return error;
}

}  // namespace

Handle OpenForReading(std::string_view path) {
  const std::wstring wide = WidePath(path);
  HANDLE file = INVALID_HANDLE_VALUE;
  const DWORD error = RetryWhileHeld(
      [&] {
        file = CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file == INVALID_HANDLE_VALUE ? GetLastError() : DWORD{ERROR_SUCCESS};
      },
      IsHeld);
  SetLastError(error);
  return Handle(file);
}

Status MoveReplacing(const std::string& from_path, const std::string& to_path) {
  const std::wstring from = WidePath(from_path);
  const std::wstring to = WidePath(to_path);
  const DWORD error = RetryWhileHeld(
      [&] {
        teardown::FileSystemChange change;
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
          return DWORD{ERROR_SUCCESS};
        }
        return GetLastError();
      },
      IsHeldForReplacing);
  if (error == ERROR_SUCCESS) return Ok();
  if (error == ERROR_OPERATION_ABORTED) return Error("interrupted");
  if (IsHeldForReplacing(error)) {
    return Error(fmt::format("replace {}: the file is in use by another program (or not "
                             "writable); it was left as it was",
                             to_path),
                 std::error_code(EACCES, std::generic_category()));
  }
  return Win32Error("rename", to_path, error);
}

}  // namespace mivra::core::platform::win
