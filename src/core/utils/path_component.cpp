#include "core/utils/path_component.hpp"

#include "core/utils/strings.hpp"

namespace mivra::core::utils {

Status CheckPathComponent(std::string_view what, std::string_view name) {
  // A NUL byte would cut the path short where the system sees it.
  if (IsPlainPathComponent(name) && name.find('\0') == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: not a single path component", what, Quote(name));
}

Status CheckNoPathSeparator(std::string_view what, std::string_view name) {
  if (name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos) return Ok();
  return Errorf("invalid {} {}: contains a path separator", what, Quote(name));
}

}  // namespace mivra::core::utils
