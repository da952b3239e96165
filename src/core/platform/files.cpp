// The part of files.hpp that is the same on every system.
#include "core/platform/files.hpp"

#include <filesystem>

#include "core/platform/path.hpp"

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

}  // namespace mivra::core::platform
