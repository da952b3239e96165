/*
 * Handles paths as plain text and wraps the platform layer's file calls in this module's limits
 * and error texts. The path functions never consult the disk, so symbolic links are not resolved;
 * JoinClean glues its parts together and leaves the tidying to CleanPath, which rebuilds a path
 * from a stack of its elements. LoadJSONValue caps what it reads before parsing, and CopyFile
 * turns the stage at which a copy failed into its message prefix.
 */
#include "core/utils/file_util.hpp"

#include <vector>

#include "core/platform/copy_file.hpp"
#include "core/utils/json.hpp"

namespace mivra::core::utils {

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // The root is its own folder: "/a" gives "/", since "" would mean a bare file name.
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
      // ".." cancels the element before it. With nothing left to cancel it is kept in a relative
      // path and dropped at the root: "a/../../b" gives "../b", "/../b" gives "/b".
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
  // Tested here because CleanPath would turn an empty text into ".".
  return joined.empty() ? "" : CleanPath(joined);
}

Result<nlohmann::json> LoadJSONValue(const std::string& path) {
  TRY_ASSIGN(const std::string text, platform::ReadFile(path, kMaxDocumentBytes));
  return ParseJSON(text);
}

Status CopyFile(const std::string& source, const std::string& destination,
                std::optional<platform::FileMode> mode) {
  platform::CopyOptions options;
  options.mode = mode.value_or(0644);
  // An unset mode compares unequal, so the 0644 default leaves the policy alone.
  if (mode == platform::kOwnerOnly) options.mode_policy = platform::ModePolicy::Force;
  options.same_file = platform::SameFile::LeaveAsIs;
  const Status copied = platform::CopyFile(source, destination, options);
  if (copied) return Ok();
  const Error& e = copied.error();
  // An error that carries no stage is reported as a destination error.
  switch (platform::CopyStageOf(e).value_or(platform::CopyStage::WriteDestination)) {
    case platform::CopyStage::OpenSource:
    case platform::CopyStage::ReadSource:
      return Wrapf(e, "error reading source file: {}", e);
    case platform::CopyStage::MakeFolder:
      return Wrapf(e, "error creating destination directory: {}", e);
    case platform::CopyStage::OpenDestination:
    case platform::CopyStage::WriteDestination:
      break;
  }
  return Wrapf(e, "error writing to destination file: {}", e);
}

Status CheckCopySource(const std::string& source) {
  const Status read = platform::ReadFileChunks(source, [](std::string_view) { return Ok(); });
  if (!read) return Wrapf(read.error(), "error reading source file: {}", read.error());
  return Ok();
}

}  // namespace mivra::core::utils
