// The part of files.hpp that is the same on every system, and the
// conversions of path.hpp.
#include "core/platform/files.hpp"

#include <filesystem>

#include "core/platform/path.hpp"

#ifdef _WIN32
#include "core/platform/windows_util.hpp"
#endif

namespace mivra::core::platform {
namespace fs = std::filesystem;

Result<std::string> CurrentDirectory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return Error(fmt::format("cannot find the current folder: {}", ReasonText(ec)), ec);
  return PathString(cwd);
}

Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes) {
  std::string out;
  TRY(ReadFileChunks(path, [&](std::string_view chunk) -> Status {
    if (max_bytes != 0 && out.size() + chunk.size() > max_bytes) {
      return Errorf("read {}: the file is larger than {} bytes", path, max_bytes);
    }
    out.append(chunk);
    return Ok();
  }));
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { (void)Close(); }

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

Status CheckPathText(std::string_view text) {
#ifdef _WIN32
  if (text.find('"') != std::string_view::npos) {
    return Error(
        "a path cannot hold a double quote; a backslash right before a closing quote escapes "
        "it (\"C:\\my data\\\" arrives as C:\\my data\"): leave out the trailing backslash or "
        "double it");
  }
#else
  (void)text;
#endif
  return Ok();
}

}  // namespace mivra::core::platform
