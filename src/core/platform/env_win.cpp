// windows.h first: the shell's header depends on it.
#include "core/platform/windows_util.hpp"
// clang-format off
#include <shlobj.h>
#include <winhttp.h>
// clang-format on

#include "core/base/strings.hpp"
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

namespace {

std::string TakeGlobal(LPWSTR text) {
  if (text == nullptr) return "";
  std::string out = win::Utf8(text);
  GlobalFree(text);
  return out;
}

// The entries of an Internet Options list, separated by ";" or white space.
std::vector<std::string> ListEntries(const std::string& list) {
  std::vector<std::string> out;
  std::string entry;
  for (const char c : list + ";") {
    if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Internet Options keep one proxy for every scheme ("host:port") or one per
// scheme ("http=host:port;https=host:port"), and the bypass list with
// wildcards ("*.corp.example") and "<local>" (names without a dot), which
// the no_proxy form cannot say and is left out.
SystemProxy SystemProxySettings() {
  using GetConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  // Loaded when asked for, so that mivra.exe starts without it.
  static const GetConfig get_config = [] {
    const HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winhttp == nullptr) return GetConfig{nullptr};
    return reinterpret_cast<GetConfig>(
        reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  }();
  SystemProxy out;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (get_config == nullptr || !get_config(&config)) return out;
  const std::string proxy = TakeGlobal(config.lpszProxy);
  const std::string bypass = TakeGlobal(config.lpszProxyBypass);
  out.pac_url = TakeGlobal(config.lpszAutoConfigUrl);
  std::string any;
  for (const std::string& entry : ListEntries(proxy)) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (any.empty()) any = entry;
    } else if (const std::string scheme = base::ToLower(entry.substr(0, equals));
               scheme == "https" && out.https_proxy.empty()) {
      out.https_proxy = entry.substr(equals + 1);
    } else if (scheme == "http" && out.http_proxy.empty()) {
      out.http_proxy = entry.substr(equals + 1);
    }
  }
  if (out.https_proxy.empty()) out.https_proxy = any;
  if (out.http_proxy.empty()) out.http_proxy = any;
  for (std::string entry : ListEntries(bypass)) {
    if (entry.starts_with("*.")) entry.erase(0, 2);
    if (entry.empty() || entry.find_first_of("*<>") != std::string::npos) continue;
    if (!out.no_proxy.empty()) out.no_proxy += ",";
    out.no_proxy += entry;
  }
  return out;
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

}  // namespace mivra::core::platform
