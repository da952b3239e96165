#pragma once
// Inside the POSIX implementation: the parts of a "/"-separated path.

#include <string>
#include <string_view>

namespace mivra::core::platform::posix {

// The folder part of a path: "" for a bare name, "/" for a name under the root.
inline std::string FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The last element of a path.
inline std::string NameOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `folder` and `name` joined by one "/"; `name` alone for an empty folder.
inline std::string JoinUnder(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace mivra::core::platform::posix
