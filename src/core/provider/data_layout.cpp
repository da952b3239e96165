#include "core/provider/data_layout.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace mivra::core::provider {
namespace {
namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, fs::file_type>>;

// The entries of `dir` with their own type (links are not followed), sorted
// by name.
Result<Entries> SortedEntries(const std::string& dir) {
  Entries entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    entries.emplace_back(it->path().filename().string(), status.type());
  }
  if (ec) return SystemError("open", dir, ec);
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsTopFile(const DataLayout& layout, const std::string& name) {
  if (Contains(layout.top_files, name)) return true;
  return std::any_of(layout.top_suffixes.begin(), layout.top_suffixes.end(),
                     [&](const std::string& suffix) {
                       return name.size() > suffix.size() &&
                              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
                     });
}

}  // namespace

Result<std::optional<std::string>> FirstForeignEntry(const std::string& dir,
                                                     const DataLayout& layout) {
  TRY_ASSIGN(const Entries top, SortedEntries(dir));
  for (const auto& [name, type] : top) {
    if (type == fs::file_type::regular && IsTopFile(layout, name)) continue;
    if (type != fs::file_type::directory) return std::optional<std::string>(name);
    TRY_ASSIGN(const Entries inside, SortedEntries(dir + "/" + name));
    for (const auto& [file, file_type] : inside) {
      if (file_type != fs::file_type::regular || !Contains(layout.distro_files, file)) {
        return std::optional<std::string>(name + "/" + file);
      }
    }
  }
  return std::optional<std::string>();
}

}  // namespace mivra::core::provider
