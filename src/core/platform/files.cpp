// The part of files.hpp that std::filesystem gives on every system.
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

}  // namespace mivra::core::platform
