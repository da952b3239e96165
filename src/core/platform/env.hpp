#pragma once
// The process environment, read-only: mivra never changes its own
// environment (a child gets changes through ProcessOptions instead), and
// the machine's time zone.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

// The value of an environment variable (UTF-8), or nullopt when it is not
// set. A variable set to "" gives "".
std::optional<std::string> GetEnv(std::string_view name);

// The user's home folder: $HOME, else the user database's entry. Error:
// "cannot determine the home folder: $HOME is not set".
Result<std::string> HomeDir();

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

// One change to a child's environment: `value` set, or unset when nullopt.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// The changes that make a child's C library decode arguments and file names
// as UTF-8: LC_ALL=C.UTF-8 when the inherited locale is plain ASCII and the
// system has C.UTF-8; none otherwise.
std::vector<EnvChange> Utf8LocaleForChild();

// The proxy that the user's system settings name, where a system keeps one
// apart from the proxy variables (Windows: the static proxy of Internet
// Options). Empty texts where there is none (always, on other systems).
struct SystemProxy {
  std::string https_proxy;  // "host:port" for HTTPS requests
  std::string http_proxy;   // for HTTP requests
  std::string no_proxy;     // the hosts reached directly, comma-separated as in no_proxy
  std::string pac_url;      // an automatic-configuration script, which is not run
};
SystemProxy SystemProxySettings();

// `time` broken down in the local time zone (thread-safe, unlike std::localtime).
std::tm LocalTime(std::time_t time);

}  // namespace mivra::core::platform
