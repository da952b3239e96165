// windows.h first: the shell's header depends on it.
#include "core/platform/windows_util.hpp"
// clang-format off
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "core/platform/console.hpp"

namespace mivra::core::platform {
namespace {

UINT g_saved_output_cp = 0;

void RestoreOutputCodePage() {
  if (g_saved_output_cp != 0) SetConsoleOutputCP(g_saved_output_cp);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Turns echo off while it lives, when standard input is a console.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (GetConsoleMode(input_, &saved_)) {
      active_ = SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != FALSE;
    }
  }
  ~EchoOff() {
    if (active_) SetConsoleMode(input_, saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

}  // namespace

// The narrow argv of the C runtime is in the ANSI code page and loses
// what it cannot show: the wide command line is the real one.
std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(win::Utf8(wide[i]));
  LocalFree(wide);
  return out;
}

// mivra writes UTF-8 with "\n" line ends, as on other systems: the console
// is switched to UTF-8 for the run (and back afterwards), and the C
// runtime passes the bytes through unchanged, to a console, a pipe or a file.
void ConfigureConsole() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {
    const UINT current = GetConsoleOutputCP();
    if (current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      g_saved_output_cp = current;
      std::atexit(RestoreOutputCodePage);
    }
  }
}

// A program started from Explorer gets a console of its own, with itself
// as the only process in it; one started from cmd.exe or PowerShell shares
// the shell's console. A program without a console (a service, a CI runner)
// was not double-clicked, and neither was one whose output goes to a file
// or pipe: a runner that gives each step a console of its own still
// collects the output.
bool StartedFromFileManager() {
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1 && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

namespace console_input {

Status ReadBytes(const std::function<bool(char)>& take) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const auto failure = [](DWORD error) {
    return Error(ReasonText(std::error_code(win::ErrnoOf(error), std::generic_category())));
  };
  if (!IsConsole(input)) {
    char c = 0;
    while (true) {
      DWORD got = 0;
      if (!::ReadFile(input, &c, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return Ok();
        return failure(error);
      }
      if (got == 0 || !take(c)) return Ok();
    }
  }
  // Typed text arrives as UTF-16 from the console itself: each character is
  // handed on as UTF-8, a surrogate pair as one.
  EchoOff echo_off(input);
  std::wstring pending;
  while (true) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(input, &c, 1, &got, nullptr)) return failure(GetLastError());
    if (got == 0) return Ok();
    pending.push_back(c);
    if (c >= 0xD800 && c <= 0xDBFF) continue;  // the first half of a pair
    for (const char byte : win::Utf8(pending)) {
      if (!take(byte)) return Ok();
    }
    pending.clear();
  }
}

// What cmd.exe pipes on (`echo <text>| mivra ...`) is in the console's input
// code page. Typed text came from the console as UTF-16 already.
std::optional<std::string> ToUtf8(std::string_view line) {
  if (IsConsole(GetStdHandle(STD_INPUT_HANDLE))) return std::nullopt;
  // Without a console of its own, the code page a new console would get.
  UINT code_page = GetConsoleCP();
  if (code_page == 0) code_page = GetOEMCP();
  if (code_page == CP_UTF8) return std::nullopt;
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, line.data(),
                                    static_cast<int>(line.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()),
                      wide.data(), n);
  return win::Utf8(wide);
}

}  // namespace console_input

}  // namespace mivra::core::platform
