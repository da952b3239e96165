/*
 * Answers questions about the process environment through the C library; the home and temporary
 * folders are looked up with GetEnv, and an empty variable there counts as unset.
 */
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/platform/env.hpp"

namespace mivra::core::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  // A string_view need not end in a null, which getenv requires, hence the temporary string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> HomeDir() {
  std::string home = GetEnv("HOME").value_or("");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) return Error("cannot determine the home folder: $HOME is not set");
  return home;
}

std::string TempDirectory() {
  std::string dir = GetEnv("TMPDIR").value_or("");
  return dir.empty() ? "/tmp" : dir;
}

std::vector<EnvChange> Utf8LocaleForChild() {
  bool ascii = true;
  // The empty name selects the locale set by LC_ALL, LC_CTYPE or LANG, leaving the process's own
  // locale alone; if it cannot be loaded, `ascii` stays true.
  if (locale_t inherited = newlocale(LC_CTYPE_MASK, "", locale_t{}); inherited != locale_t{}) {
    const char* codeset = nl_langinfo_l(CODESET, inherited);
    ascii = codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
            std::strcmp(codeset, "US-ASCII") == 0 || std::strcmp(codeset, "ASCII") == 0;
    // Freed only after the comparisons, since `codeset` may point into the locale.
    freelocale(inherited);
  }
  if (!ascii) return {};
  // Loaded only to learn whether the system has it.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return {};
  freelocale(utf8);
  return {{"LC_ALL", "C.UTF-8"}};
}

// The proxy variables are the system's settings here.
SystemProxy SystemProxySettings() { return {}; }

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace mivra::core::platform
