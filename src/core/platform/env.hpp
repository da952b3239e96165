#pragma once
// The process environment, read-only: mivra never changes its own
// environment (a child gets changes through ProcessOptions instead).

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

}  // namespace mivra::core::platform
