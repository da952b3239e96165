#pragma once
// Inside the Windows implementation: UTF-8 <-> UTF-16 text, wide paths that
// also work beyond MAX_PATH, Win32 errors in the usual "<op> <path>: <reason>"
// form, and an owning handle.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The platform layer has a CopyFile and a ReplaceFile of its own.
#undef CopyFile
#undef ReplaceFile

#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/platform/signals.hpp"

namespace mivra::core::platform::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The wide form of a path for the file APIs: "/" becomes "\", and a path
// too long for the classic limit is made absolute with the "\\?\" prefix.
std::wstring WidePath(std::string_view utf8);

// The errno value closest to a Win32 error, so that messages and error
// checks (IsNotFound, file_exists) read the same as on other systems.
int ErrnoOf(DWORD error);

// "<op> <path>: <reason>" for a Win32 error (GetLastError() by default).
Error Win32Error(std::string_view op, std::string_view path, DWORD error);
Error LastWin32Error(std::string_view op, std::string_view path);

// Whether two texts are equal ignoring ASCII case (environment names,
// file extensions).
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);

// The extensions that make a file executable: %PATHEXT%'s (".COM", ".EXE",
// ".BAT", ".CMD" when it is not set), in its order.
std::vector<std::wstring> ExecutableExtensions();

// An owned kernel handle, closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }

  bool valid() const { return h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  // Gives back false when CloseHandle failed.
  bool Close() {
    if (h_ == nullptr) return true;
    const BOOL ok = CloseHandle(h_);
    h_ = nullptr;
    return ok != FALSE;
  }

 private:
  HANDLE h_ = nullptr;
};

// Writes all of `data` to a file handle. Error: "write <path>: ...".
Status WriteAll(HANDLE file, std::string_view data, std::string_view path);

// Reads from a file handle; 0 at the end. Error: "read <path>: ...".
Result<size_t> ReadSome(HANDLE file, char* buffer, size_t size, std::string_view path);

// Moves `from` over `to` in one step (MoveFileExW, replace-existing and
// write-through); a link standing at `to` is replaced, not followed.
// Indexers and virus scanners open files for a moment: while one of them
// holds `to`, the move is retried for about two seconds, then given up with
// "replace <to>: the file is in use by another program ...", `to` as it was.
Status MoveReplacing(const std::string& from, const std::string& to);

// Opens a file for reading, shared with every other reader and writer.
// While another program holds the file so that it cannot be opened so (an
// editor or a virus scanner), the open is retried for about two seconds, as
// MoveReplacing does. On failure GetLastError() tells why.
Handle OpenForReading(std::string_view path);

// A running child as the process runner starts it (a ChildId names a
// ChildHandles while the child runs).
struct ChildHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // the child and everything it starts; null when none could be made
};

// Ends the child and everything it started, with exit code `code`.
void StopChild(ChildId id, UINT code);

}  // namespace mivra::core::platform::win
