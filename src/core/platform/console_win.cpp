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

Result<std::string> ReadSecretLine(std::string_view what, std::size_t max_bytes) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  if (IsConsole(input)) {
    // Typed text arrives as UTF-16 from the console itself.
    EchoOff echo_off(input);
    std::wstring typed;
    wchar_t c = 0;
    while (true) {
      DWORD got = 0;
      if (!ReadConsoleW(input, &c, 1, &got, nullptr)) {
        return Errorf(
            "cannot read the {} from standard input: {}", what,
            ReasonText(std::error_code(win::ErrnoOf(GetLastError()), std::generic_category())));
      }
      if (got == 0 || c == L'\n') break;
      typed.push_back(c);
      if (win::Utf8(typed).size() > max_bytes + 1) break;
    }
    line = win::Utf8(typed);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max_bytes) {
      return Errorf("the {} on standard input is longer than {} bytes", what, max_bytes);
    }
  } else {
    char c = 0;
    while (true) {
      DWORD got = 0;
      if (!::ReadFile(input, &c, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;
        return Errorf("cannot read the {} from standard input: {}", what,
                      ReasonText(std::error_code(win::ErrnoOf(error), std::generic_category())));
      }
      if (got == 0 || c == '\n') break;
      if (line.size() == max_bytes) {
        return Errorf("the {} on standard input is longer than {} bytes", what, max_bytes);
      }
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (line.empty()) return Errorf("no {} on standard input", what);
  return line;
}

}  // namespace mivra::core::platform
