// Starts a Windows program for the end-to-end tests with a user-profile and
// temporary folder of the test's own. Wine sets USERPROFILE, TEMP and TMP
// itself when a program starts from Linux, so the tests pass theirs as
// MIVRA_TEST_USERPROFILE and MIVRA_TEST_TEMP; a program started by another
// Windows program gets its environment as it is.
//   mivra-test-launcher.exe <program> <arg>...
// The program gets its arguments quoted by mivra's own rules, which give
// every argument back exactly (tests/unit/core/platform/command_line_test.cpp),
// and the launcher exits with the program's status.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "core/platform/command_line.hpp"

namespace {

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

void CopyVariable(const wchar_t* from, std::initializer_list<const wchar_t*> to) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(from, value, 32768);
  if (n == 0 || n >= 32768) return;
  for (const wchar_t* name : to) SetEnvironmentVariableW(name, value);
  SetEnvironmentVariableW(from, nullptr);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count < 2) return 120;
  std::vector<std::string> argv;
  for (int i = 1; i < count; ++i) argv.push_back(Utf8(wide[i]));
  CopyVariable(L"MIVRA_TEST_USERPROFILE", {L"USERPROFILE"});
  CopyVariable(L"MIVRA_TEST_TEMP", {L"TEMP", L"TMP"});

  std::wstring application = Wide(argv[0]);
  std::wstring command = Wide(mivra::core::platform::command_line::Join(argv));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return 121;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(info.hProcess, &status);
  return static_cast<int>(status);
}
