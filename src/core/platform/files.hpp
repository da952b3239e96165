#pragma once
// Reading, writing and inspecting files and folders. Paths are UTF-8 text.
//
// Folders are created with all missing parents, mode 0755. Modes are those
// asked for on creation; the process's file-creation mask applies to them,
// except where a mode is forced (ModePolicy::Force, for credentials).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

// Permission bits, as on POSIX (0644, 0600 ...).
using FileMode = unsigned;
inline constexpr FileMode kOwnerOnly = 0600;

// What happens to the mode of a file that already exists when it is written:
// it keeps its own, or it gets the given one (files that hold credentials).
enum class ModePolicy { KeepExisting, Force };

// What happens when a file to be created exists: it is truncated, or the
// creation fails (create-exclusive) with an error that Is(file_exists).
enum class ExistingFile { Truncate, Fail };

// Reads a whole file. Errors are the file system's ("open <path>: ...",
// "read <path>: is a directory"). With `max_bytes` (0: no limit), a longer
// file (or an endless one such as /dev/zero) is an error once that many
// bytes were read.
Result<std::string> ReadFile(const std::string& path, uint64_t max_bytes = 0);

// Reads a file piece by piece into `sink`, which may stop the reading with
// an error of its own. Errors as ReadFile.
Status ReadFileChunks(const std::string& path,
                      const std::function<Status(std::string_view chunk)>& sink);

// Writes `data` to `path`, creating its folder: a new file gets `mode`
// (0644 when none is given), an existing one is truncated and keeps its
// mode, except that owner-only mode 0600 is always set, before the first
// byte is written. Errors are the file system's.
Status WriteFile(const std::string& path, std::string_view data,
                 std::optional<FileMode> mode = std::nullopt);

// Creates `path` and its missing parents with mode 0755.
Status MakeDirs(const std::string& path);

// A file opened for writing from its start, for content that arrives in
// pieces. Closed (without reporting) when it goes out of scope.
class OutputFile {
 public:
  // Creates or truncates `path` (its folder must exist); a new file gets
  // `mode`, an existing one as `policy` says.
  static Result<OutputFile> Create(const std::string& path, FileMode mode,
                                   ModePolicy policy = ModePolicy::KeepExisting,
                                   ExistingFile existing = ExistingFile::Truncate);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  Status Write(std::string_view data);
  Status Close();
  const std::string& path() const { return path_; }

 private:
  OutputFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_ = -1;  // a file descriptor on POSIX, a HANDLE on Windows
};

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  FileMode mode = 0;  // permission bits
};

// What `path` names, following symbolic links. A missing path is an error
// that IsNotFound() recognises ("stat <path>: no such file or directory").
Result<FileInfo> GetFileInfo(const std::string& path);

// The same about the path itself: a symbolic link is reported as one.
Result<FileInfo> GetLinkInfo(const std::string& path);

// Whether `path` is a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// One entry of a folder; its type is the entry's own (links not followed).
struct DirEntry {
  std::string name;
  FileType type = FileType::Other;
};

// The entries of a folder without "." and "..", in no particular order.
// Errors: "open <dir>: ...", "list <dir>: ...".
Result<std::vector<DirEntry>> ReadDir(const std::string& dir);

// Removes one file (or link), never a folder. Error: "remove <path>: ...".
Status RemoveFile(const std::string& path);

// Removes `path` with everything below it; a missing path is fine.
// Error: "remove <path>: ...".
Status RemoveAll(const std::string& path);

// The current working directory. Error: "cannot find the current folder: ...".
Result<std::string> CurrentDirectory();

}  // namespace mivra::core::platform
