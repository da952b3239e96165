/*
 * Decides whether a folder holds nothing beyond what a DataLayout permits. FirstForeignEntry reads
 * the top level and one level into each subfolder, in sorted order, and stops at the first entry
 * that fails, so the same contents give the same answer. Read errors are passed on rather than
 * counted as foreign.
 */
#include "core/provider/data_layout.hpp"

#include <algorithm>
#include <utility>

#include "core/platform/files.hpp"

namespace mivra::core::provider {
namespace {
using Entries = std::vector<platform::DirEntry>;

// The entries of `dir` with their own type (links are not followed), sorted
// by name.
Result<Entries> SortedEntries(const std::string& dir) {
  TRY_ASSIGN(Entries entries, platform::ReadDir(dir));
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsTopFile(const DataLayout& layout, const std::string& name) {
  if (Contains(layout.top_files, name)) return true;
  return std::any_of(layout.top_suffixes.begin(), layout.top_suffixes.end(),
                     [&](const std::string& suffix) {
                       // The strict comparison refuses a bare suffix and keeps the subtraction
                       // below from wrapping: for ".cert.pem", "a.cert.pem" can match (10 > 9) but
                       // ".cert.pem" cannot.
                       return name.size() > suffix.size() &&
                              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
                     });
}

}  // namespace

Result<std::optional<std::string>> FirstForeignEntry(const std::string& dir,
                                                     const DataLayout& layout) {
  TRY_ASSIGN(const Entries top, SortedEntries(dir));
  for (const auto& [name, type] : top) {
    if (type == platform::FileType::Regular && IsTopFile(layout, name)) continue;
    if (type != platform::FileType::Directory) return std::optional<std::string>(name);
    TRY_ASSIGN(const Entries inside, SortedEntries(dir + "/" + name));
    for (const auto& [file, file_type] : inside) {
      // A nested folder fails the type test, so the walk never goes deeper; an empty distro folder
      // passes.
      if (file_type != platform::FileType::Regular || !Contains(layout.distro_files, file)) {
        return std::optional<std::string>(name + "/" + file);
      }
    }
  }
  return std::optional<std::string>();
}

}  // namespace mivra::core::provider
