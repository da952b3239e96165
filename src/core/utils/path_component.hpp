#pragma once
// Checks for names from the service or the data directory that become part
// of a path: they must never reach outside the folder they are meant for.

#include <string_view>

#include "core/utils/errors.hpp"

namespace mivra::core::utils {

// Fails unless `name` is one plain path component (not empty, not "." or
// "..", no "/" or "\"): `invalid distro name "..": not a single path component`.
Status CheckPathComponent(std::string_view what, std::string_view name);

// Fails when `name` holds "/" or "\" (a name that is one part of a file
// name): `invalid bundle id "a/b": contains a path separator`.
Status CheckNoPathSeparator(std::string_view what, std::string_view name);

}  // namespace mivra::core::utils
