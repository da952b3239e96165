// windows.h first: the shell's header depends on it.
#include "core/platform/windows_util.hpp"
// clang-format off
#include <shlobj.h>
// clang-format on

#include "core/platform/env.hpp"

namespace mivra::core::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wide_name = win::Wide(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::Utf8(value);
    }
    value.resize(n);  // n includes the terminating null here
  }
}

// The user-profile folder: %USERPROFILE%, else the shell's known folder.
Result<std::string> HomeDir() {
  std::string home = GetEnv("USERPROFILE").value_or("");
  if (home.empty()) {
    PWSTR profile = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile) == S_OK &&
        profile != nullptr) {
      home = win::Utf8(profile);
    }
    CoTaskMemFree(profile);
  }
  if (home.empty()) {
    return Error("cannot determine the home folder: %USERPROFILE% is not set");
  }
  return home;
}

std::string TempDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring dir(buffer, n > MAX_PATH + 1 ? 0 : n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  if (dir.empty()) return "C:\\Windows\\Temp";
  return win::Utf8(dir);
}

// Programs here take their arguments and file names as UTF-16 whatever the
// locale: nothing to change.
std::vector<EnvChange> Utf8LocaleForChild() { return {}; }

}  // namespace mivra::core::platform
