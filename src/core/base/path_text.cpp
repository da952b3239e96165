#include "core/base/path_text.hpp"

#include <vector>

#include "core/base/strings.hpp"

namespace mivra::core::base {

Status CheckPathComponent(std::string_view what, std::string_view name) {
  // A NUL byte would cut the path short where the system sees it.
  if (IsPlainPathComponent(name) && name.find('\0') == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: not a single path component", what, Quote(name));
}

Status CheckNoPathSeparator(std::string_view what, std::string_view name) {
  if (name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: contains a path separator", what, Quote(name));
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

// The shortest path naming the same file by lexical processing: repeated
// slashes, "." elements and "name/.." pairs removed.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view rest = path; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinClean(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

}  // namespace mivra::core::base
