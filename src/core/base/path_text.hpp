#pragma once
// Path text: the parts of "/"-separated paths, and checks for names from the
// service or the data directory that become part of a path (they must never
// reach outside the folder they are meant for).

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::base {

// Fails unless `name` is one plain path component (not empty, not "." or
// "..", no "/" or "\"): `invalid distro name "..": not a single path component`.
Status CheckPathComponent(std::string_view what, std::string_view name);

// Fails when `name` holds "/" or "\" (a name that is one part of a file
// name): `invalid bundle id "a/b": contains a path separator`.
Status CheckNoPathSeparator(std::string_view what, std::string_view name);

// The folder part of a path ("" for a bare file name).
std::string DirName(const std::string& path);

// The shortest path naming the same file by lexical processing: repeated
// slashes, "." elements and "name/.." pairs removed ("." for an empty path).
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result
// ("./app/" + "src" -> "app/src"); "" when every part is empty.
std::string JoinClean(std::initializer_list<std::string_view> parts);

// Joins path parts with "/".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace mivra::core::base
