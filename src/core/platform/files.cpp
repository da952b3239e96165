// The parts of files.hpp that std::filesystem gives on every system.
#include "core/platform/files.hpp"

#include <filesystem>

#include "core/platform/path.hpp"

namespace mivra::core::platform {
namespace fs = std::filesystem;

namespace {

FileType TypeOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return FileType::Regular;
    case fs::file_type::directory:
      return FileType::Directory;
    case fs::file_type::symlink:
      return FileType::Symlink;
    default:
      return FileType::Other;
  }
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& dir) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(NativePath(dir), ec);
  if (ec) return SystemError("open", dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status status = it->symlink_status(type_ec);
    entries.push_back({PathString(it->path().filename()), TypeOf(status.type())});
  }
  if (ec) return SystemError("readdir", dir, ec);
  return entries;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(NativePath(path), ec);
  if (ec) return SystemError("remove", path, ec);
  return Ok();
}

Result<std::string> CurrentDirectory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return Error(fmt::format("getwd: {}", ReasonText(ec)), ec);
  return PathString(cwd);
}

}  // namespace mivra::core::platform
