#pragma once
// What a platform's fetch writes into its platform directory. Emptying a
// whole platform directory before a fetch is safe only when it holds nothing
// else: a --data-dir that names a project folder (a game's root with an
// "android" module, say) must never lose the project.

#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::provider {

struct DataLayout {
  std::vector<std::string> top_files;     // exact names of top-level files
  std::vector<std::string> top_suffixes;  // endings of top-level files (".cert.pem")
  std::vector<std::string> distro_files;  // the files of a distro folder
};

// The first entry below `dir` that `layout` does not allow, as a path relative
// to `dir`, walking names in ascending byte order and each distro folder
// before the next name; nullopt when there is none. Allowed are regular files
// named by the layout and folders holding only distro files; links, other
// folders and other files are not. `dir` itself must be a folder.
Result<std::optional<std::string>> FirstForeignEntry(const std::string& dir,
                                                     const DataLayout& layout);

}  // namespace mivra::core::provider
