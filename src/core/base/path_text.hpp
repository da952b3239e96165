#pragma once
// Paths as text: their parts, joining and cleaning them, and checks for
// names from the service or the data directory that become part of a path
// (they must never reach outside the folder they are meant for). Nothing here
// asks the file system.

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::base {

// How a system writes paths.
enum class PathStyle {
  // "/" separates the parts and "/" alone is the root: Linux and macOS, and
  // the paths the program joins itself on every system.
  kSlash,
  // "/" and "\" separate the parts, and a path may start with a drive:
  // "C:\" and "C:/" are roots, "C:" names the drive's current folder.
  kWindows,
};

// The style of the system the program runs on.
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kSlash;
#endif

// Whether `c` separates the parts of a path.
bool IsPathSeparator(char c, PathStyle style = PathStyle::kSlash);

// The folder part of a path: "" for a bare name; a root stays a root ("/",
// and for kWindows "C:\" or "C:" as written).
std::string FolderOf(std::string_view path, PathStyle style = PathStyle::kSlash);

// The text after the last separator ("" when the path ends in one); for
// kWindows without the drive of a path such as "C:name".
std::string NameOf(std::string_view path, PathStyle style = PathStyle::kSlash);

// The last element of a path with its trailing separators dropped: "." for
// an empty path, a root as it stands ("/", "C:").
std::string BaseName(std::string_view path, PathStyle style = PathStyle::kSlash);

// `a` and `b` joined by one "/" (none when `a` already ends in a separator,
// or is a bare kWindows drive "C:"); the other one alone when either is empty.
std::string JoinPath(std::string_view a, std::string_view b, PathStyle style = PathStyle::kSlash);

// The shortest "/"-separated path naming the same file by lexical processing:
// repeated slashes, "." elements and "name/.." pairs removed ("." for an
// empty path).
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result
// ("./app/" + "src" -> "app/src"); "" when every part is empty.
std::string JoinClean(std::initializer_list<std::string_view> parts);

// Whether `name` can be used as one plain path component on every system:
// not empty, not "." or "..", and without "/" or "\".
bool IsPlainPathComponent(std::string_view name);

// Fails unless `name` is one plain path component (not empty, not "." or
// "..", no "/" or "\"): `invalid distro name "..": not a single path component`.
Status CheckPathComponent(std::string_view what, std::string_view name);

// Fails when `name` holds "/" or "\" (a name that is one part of a file
// name): `invalid bundle id "a/b": contains a path separator`.
Status CheckNoPathSeparator(std::string_view what, std::string_view name);

}  // namespace mivra::core::base
