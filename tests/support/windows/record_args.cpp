// A stand-in Windows program for the tests (Gradle's java, sentry-cli, the
// channel tool's java): appends its arguments, as the C runtime of nearly
// every Windows program splits them (CommandLineToArgvW), to the file named
// by RECORD_ARGS_LOG, one argument a line, UTF-8, after a line "--- run".
// RECORD_ARGS_ENV names a variable whose value is recorded as "env=<value>"
// (or "env unset"); RECORD_ARGS_EXIT sets the exit status and
// RECORD_ARGS_STDOUT what it prints to standard output. With
// RECORD_ARGS_ASSEMBLE set, it also builds as the Android plugin would for
// assembleRelease / assembleDebug: app/build/outputs/apk/<type>/app-<type>.apk,
// a copy of the MivraSDK.gradle of its working folder (so a test sees which
// distro it was built for). With RECORD_ARGS_WAIT_FOR naming a file, an
// assemble run waits for that file to exist before building (a test
// interrupts mivra meanwhile).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool Variable(const wchar_t* name, std::wstring& value) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  value.assign(buffer, n);
  return true;
}

}  // namespace

int main() {
  std::wstring log;
  if (!Variable(L"RECORD_ARGS_LOG", log)) return 100;
  FILE* out = _wfopen(log.c_str(), L"ab");
  if (out == nullptr) return 101;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string text = "--- run\n";
  for (int i = 1; i < count; ++i) text += Utf8(args[i]) + "\n";
  std::wstring env_name, env_value;
  if (Variable(L"RECORD_ARGS_ENV", env_name)) {
    text += Variable(env_name.c_str(), env_value) ? "env=" + Utf8(env_value.c_str()) + "\n"
                                                  : std::string("env unset\n");
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  std::wstring wait_for;
  if (Variable(L"RECORD_ARGS_WAIT_FOR", wait_for)) {
    for (int i = 1; i < count; ++i) {
      if (wcsncmp(args[i], L"assemble", 8) != 0) continue;
      while (GetFileAttributesW(wait_for.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
      break;
    }
  }
  std::wstring assemble;
  if (Variable(L"RECORD_ARGS_ASSEMBLE", assemble)) {
    for (int i = 1; i < count; ++i) {
      const std::wstring arg = args[i];
      if (arg != L"assembleRelease" && arg != L"assembleDebug") continue;
      const std::wstring type = arg == L"assembleRelease" ? L"release" : L"debug";
      std::wstring folder = L"app";
      for (const wchar_t* part : {L"\\build", L"\\outputs", L"\\apk"}) {
        CreateDirectoryW(folder.c_str(), nullptr);
        folder += part;
      }
      CreateDirectoryW(folder.c_str(), nullptr);
      folder += L"\\" + type;
      CreateDirectoryW(folder.c_str(), nullptr);
      if (!CopyFileW(L"MivraSDK.gradle", (folder + L"\\app-" + type + L".apk").c_str(), FALSE)) {
        return 102;
      }
    }
  }
  std::wstring printed;
  if (Variable(L"RECORD_ARGS_STDOUT", printed)) std::fputs(Utf8(printed.c_str()).c_str(), stdout);
  std::wstring status;
  return Variable(L"RECORD_ARGS_EXIT", status) ? _wtoi(status.c_str()) : 0;
}
