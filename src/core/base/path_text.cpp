#include "core/base/path_text.hpp"

#include <vector>

#include "core/base/strings.hpp"

namespace mivra::core::base {
namespace {

// The length of the root at the start of a path: "/" (1); for kWindows also
// "\" (1), "C:\" or "C:/" (3) and "C:" (2); 0 for a relative path.
size_t RootLength(std::string_view path, PathStyle style) {
  if (style == PathStyle::kWindows && path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && IsPathSeparator(path[2], style) ? 3 : 2;
  }
  return !path.empty() && IsPathSeparator(path[0], style) ? 1 : 0;
}

// Where the last element of a path starts: after its last separator, or
// after a kWindows drive that no separator follows.
size_t NameStart(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1], style)) return i;
  }
  return RootLength(path, style) == 2 ? 2 : 0;
}

}  // namespace

bool IsPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

std::string FolderOf(std::string_view path, PathStyle style) {
  const size_t root = RootLength(path, style);
  const size_t start = NameStart(path, style);
  // The separator before the name goes, unless it belongs to the root.
  if (start <= root) return std::string(path.substr(0, root));
  return std::string(path.substr(0, start - 1));
}

std::string NameOf(std::string_view path, PathStyle style) {
  return std::string(path.substr(NameStart(path, style)));
}

std::string BaseName(std::string_view path, PathStyle style) {
  while (path.size() > 1 && IsPathSeparator(path.back(), style)) path.remove_suffix(1);
  if (path.empty()) return ".";
  if (RootLength(path, style) == path.size()) return std::string(path);
  return NameOf(path, style);
}

std::string JoinPath(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  // A bare drive ("C:") is completed by the name itself: "C:name".
  if (!IsPathSeparator(out.back(), style) && RootLength(out, style) != out.size()) {
    out.push_back('/');
  }
  out.append(b);
  return out;
}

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

bool IsPlainPathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

Status CheckPathComponent(std::string_view what, std::string_view name) {
  // A NUL byte would cut the path short where the system sees it.
  if (IsPlainPathComponent(name) && name.find('\0') == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: not a single path component", what, Quote(name));
}

Status CheckNoPathSeparator(std::string_view what, std::string_view name) {
  if (name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: contains a path separator", what, Quote(name));
}

}  // namespace mivra::core::base
