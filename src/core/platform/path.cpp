#include "core/platform/path.hpp"

#ifdef _WIN32
#include "core/platform/windows_util.hpp"
#endif

namespace mivra::core::platform {

#ifdef _WIN32
// Native paths are UTF-16 here: convert through the UTF-8 view of a path.
std::filesystem::path ToPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::filesystem::path NativePath(std::string_view utf8) {
  return std::filesystem::path(win::WidePath(utf8));
}

std::string PathString(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#else
// Native paths are bytes, taken as they are (also when they are not valid UTF-8).
std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::filesystem::path NativePath(std::string_view utf8) { return ToPath(utf8); }

std::string PathString(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace mivra::core::platform
