/*
 * Reads, writes, inspects and removes files through POSIX calls, with std::filesystem doing the
 * folder listing and the recursive removal. Writing a whole file runs through MakeDirs,
 * OutputFile::Create, Write and Close, and the first failure ends the chain. The calls that create
 * a folder or a file run inside a teardown::FileSystemChange scope, kept as short as the call
 * itself. Failures come back as errors that name the operation and the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/files.hpp"
#include "core/platform/path.hpp"
#include "core/platform/posix_util.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {
namespace {

using posix::Fd;

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  // Drops the file-type bits and keeps the permissions with setuid, setgid and sticky: 0100644
  // becomes 0644.
  info.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::Symlink;
  }
  return info;
}

// Opens `path` for reading; a folder is refused as `read` would refuse it.
Result<Fd> OpenForReading(const std::string& path) {
  Fd fd(posix::OpenCloexec(path, O_RDONLY));
  if (!fd.valid()) return LastSystemError("open", path);
  struct stat st {};
  // Opening a folder read-only succeeds on POSIX and only read fails, so the folder is caught
  // here. When fstat itself fails, the descriptor is still returned and the first read decides.
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return SystemError("read", path, EISDIR);
  return fd;
}

}  // namespace

Status ReadFileChunks(const std::string& path,
                      const std::function<Status(std::string_view chunk)>& sink) {
  TRY_ASSIGN(const Fd fd, OpenForReading(path));
  // One 64 KiB buffer serves every read, so a sink must copy what it wants to keep: the next chunk
  // overwrites the view it was given.
  std::vector<char> buffer(size_t{1} << 16);
  while (true) {
    const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return LastSystemError("read", path);
    }
    if (n == 0) return Ok();
    TRY(sink(std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
}

Status MakeDirs(const std::string& path) {
  // WriteFile passes the folder part of its path unchecked, and for an empty one there is nothing
  // to create.
  if (path.empty()) return Ok();
  struct stat st {};
  // stat follows links, so a link to a folder counts as an existing folder.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = base::FolderOf(path);
  // Parents come first: for a missing a/b/c, a/b is made before c. The comparison with path ends
  // the recursion at a folder that is its own parent.
  if (!parent.empty() && parent != path) TRY(MakeDirs(parent));
  teardown::FileSystemChange change;
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return LastSystemError("mkdir", path);
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, std::optional<FileMode> mode) {
  TRY(MakeDirs(base::FolderOf(path)));
  // Only exactly 0600 forces the mode; any other value applies to new files alone.
  const ModePolicy policy =
      mode && *mode == kOwnerOnly ? ModePolicy::Force : ModePolicy::KeepExisting;
  TRY_ASSIGN(OutputFile file, OutputFile::Create(path, mode.value_or(0644), policy));
  TRY(file.Write(data));
  // Closed explicitly, because the destructor would discard an error that close reports.
  return file.Close();
}

Result<OutputFile> OutputFile::Create(const std::string& path, FileMode mode, ModePolicy policy,
                                      ExistingFile existing) {
  const int flags = O_WRONLY | O_CREAT | (existing == ExistingFile::Fail ? O_EXCL : O_TRUNC);
  Fd fd;
  {
    teardown::FileSystemChange change;
    fd = Fd(posix::OpenCloexec(path, flags, mode));
  }
  if (!fd.valid()) return LastSystemError("open", path);
  // Locked down before anything is written into it.
  if (policy == ModePolicy::Force && fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return LastSystemError("chmod", path);
  }
  // From here the OutputFile owns the descriptor and closes it.
  return OutputFile(path, fd.Release());
}

Status OutputFile::Write(std::string_view data) {
  // The handle is -1 after Close or after being moved from.
  if (handle_ < 0) return SystemError("write", path_, EBADF);
  return posix::WriteAll(static_cast<int>(handle_), data, path_);
}

Status OutputFile::Close() {
  if (handle_ < 0) return Ok();
  const int rc = close(static_cast<int>(handle_));
  // Cleared even when close failed: the number may already be reused, and a second close could hit
  // another file.
  handle_ = -1;
  if (rc != 0) return LastSystemError("close", path_);
  return Ok();
}

Result<FileInfo> GetFileInfo(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return LastSystemError("stat", path);
  return InfoOf(st);
}

Result<FileInfo> GetLinkInfo(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return LastSystemError("stat", path);
  return InfoOf(st);
}

Status RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return LastSystemError("remove", path);
  return Ok();
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Folders usually carry execute bits as well, hence the regular-file test before access.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

namespace fs = std::filesystem;

namespace {

FileType TypeOfEntry(fs::file_type type) {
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
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // after it tells an error from a normal end.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // The error is dropped on purpose of the listing: an entry whose type cannot be read is still
    // returned, as Other.
    const fs::file_status status = it->symlink_status(type_ec);
    entries.push_back({PathString(it->path().filename()), TypeOfEntry(status.type())});
  }
  if (ec) return SystemError("list", dir, ec);
  return entries;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(NativePath(path), ec);
  // remove_all reports no error for a missing path, and it removes links without following them.
  if (ec) return SystemError("remove", path, ec);
  return Ok();
}

namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

Result<FileIdentity> GetFileIdentity(const std::string& path) {
  struct stat st {};
  // Follows links, so a link has the identity of the file it leads to.
  if (stat(path.c_str(), &st) != 0) return LastSystemError("stat", path);
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.file = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
#if defined(__APPLE__)
  id.modified_ns = Nanoseconds(st.st_mtimespec);
  id.changed_ns = Nanoseconds(st.st_ctimespec);
#else
  id.modified_ns = Nanoseconds(st.st_mtim);
  id.changed_ns = Nanoseconds(st.st_ctim);
#endif
  return id;
}

}  // namespace mivra::core::platform
