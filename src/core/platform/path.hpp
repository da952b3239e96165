#pragma once
// Paths as text. mivra keeps paths as UTF-8 strings; std::filesystem paths
// are made and read back only through these two, so that a system whose
// native paths are not UTF-8 bytes converts in one place.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

// The filesystem path named by UTF-8 text.
std::filesystem::path ToPath(std::string_view utf8);

// The filesystem path for acting on the file `utf8` names: ToPath, and on
// Windows in the "\\?\" form when the path is too long for the classic limit.
std::filesystem::path NativePath(std::string_view utf8);

// The UTF-8 text of a filesystem path.
std::string PathString(const std::filesystem::path& path);

// Whether `text` can be a path on this system at all, for paths given on the
// command line. On Windows no path holds a double quote; one arrives when a
// backslash right before a closing quote escapes it (`--data-dir "C:\my
// data\"` reaches the program as `C:\my data"`). Error: why, with that hint.
Status CheckPathText(std::string_view text);

}  // namespace mivra::core::platform
