// Files on Windows. Permission modes are not applied: a file gets the
// access rules its folder passes on (under the user-profile folder, the
// user's own), which mivra never loosens.
#include <cerrno>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/platform/file_identity.hpp"
#include "core/platform/files.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

// Lets other programs read, write, rename or delete the file while a handle opened with this is
// held.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Makes up POSIX-like permission bits from the attributes, so that callers see a plausible mode: a
// read-only file shows 0444, another regular file 0644.
FileInfo InfoOf(DWORD attributes, bool link) {
  FileInfo info;
  // Tested first because a link to a folder carries the directory attribute as well.
  if (link) {
    info.type = FileType::Symlink;
    info.mode = 0777;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.type = FileType::Directory;
    info.mode = 0755;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    info.type = FileType::Other;
    info.mode = 0666;
  } else {
    info.type = FileType::Regular;
    info.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  }
  return info;
}

// Whether `path` itself is a symbolic link (not a junction or another
// reparse point, which behave as the folder or file they stand for).
Result<bool> IsSymlink(const std::string& path, DWORD attributes) {
  // Without this attribute there is no reparse tag to look at, which saves the search below.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW found{};
  // The search describes the entry itself rather than a link's target, and puts the reparse tag in
  // dwReserved0.
  const HANDLE search = FindFirstFileW(win::WidePath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return win::LastWin32Error("stat", path);
  FindClose(search);
  return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

Result<DWORD> Attributes(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win::WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::LastWin32Error("stat", path);
  return attributes;
}

}  // namespace

Status ReadFileChunks(const std::string& path,
                      const std::function<Status(std::string_view chunk)>& sink) {
  const win::Handle file = win::OpenForReading(path);
  if (!file.valid()) {
    // Saved at once, because the Attributes call below can overwrite the thread's last error.
    const DWORD error = GetLastError();
    // A folder cannot be opened as a file: say so as `read` would elsewhere.
    if (auto attributes = Attributes(path);
        attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return SystemError("read", path, EISDIR);
    }
    return win::Win32Error("open", path, error);
  }
  std::vector<char> buffer(size_t{1} << 16);
  while (true) {
    // The chunk passed on is only the n bytes just read; the buffer is reused, so the view is
    // valid only during the sink call.
    TRY_ASSIGN(const size_t n, win::ReadSome(file.get(), buffer.data(), buffer.size(), path));
    if (n == 0) return Ok();
    TRY(sink(std::string_view(buffer.data(), n)));
  }
}

Status MakeDirs(const std::string& path) {
  if (path.empty()) return Ok();
  // Any failure to read the attributes, not just a missing path, falls through to the creation,
  // whose own error is then the one reported.
  if (auto attributes = Attributes(path)) {
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY) return Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = base::FolderOf(path, base::PathStyle::kWindows);
  // Works upwards until a folder exists, then creates downwards as the calls return. The
  // comparison with path stops at a root that is its own parent.
  if (!parent.empty() && parent != path) TRY(MakeDirs(parent));
  teardown::FileSystemChange change;
  // The folder may have appeared since the attributes were read, for instance made by another run;
  // that counts as success.
  if (!CreateDirectoryW(win::WidePath(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return win::LastWin32Error("mkdir", path);
  }
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view data, std::optional<FileMode> mode) {
  TRY(MakeDirs(base::FolderOf(path, base::PathStyle::kWindows)));
  // The mode is handed on for the shared signature only; Create does not apply it here.
  TRY_ASSIGN(OutputFile file, OutputFile::Create(path, mode.value_or(0644)));
  TRY(file.Write(data));
  // Returned rather than left to the destructor, which discards the result of closing.
  return file.Close();
}

// The mode and the policy are unnamed because neither has any effect here. CREATE_NEW makes an
// existing name fail, while OPEN_ALWAYS opens it or creates it.
Result<OutputFile> OutputFile::Create(const std::string& path, FileMode, ModePolicy,
                                      ExistingFile existing) {
  // An existing file is opened and cut rather than recreated, so it keeps
  // its attributes and access rules.
  const DWORD disposition = existing == ExistingFile::Fail ? CREATE_NEW : OPEN_ALWAYS;
  win::Handle file;
  {
    teardown::FileSystemChange change;
    // FILE_SHARE_WRITE is left out, so a second open for writing fails for as long as this handle
    // is held; readers, renames and deletion are still allowed.
    file = win::Handle(CreateFileW(win::WidePath(path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // Opening a folder this way is refused as access denied, the same code as a real lack of
    // rights. The attributes tell the two apart, so a folder is reported as EISDIR.
    if (error == ERROR_ACCESS_DENIED) {
      if (auto attributes = Attributes(path);
          attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return SystemError("open", path, EISDIR);
      }
    }
    return win::Win32Error("open", path, error);
  }
  // The file pointer is at 0 right after opening, so this cuts an existing file to nothing; a new
  // file is already empty. Without it, writing 3 bytes over a 10-byte file would leave 7 old ones
  // behind.
  if (!SetEndOfFile(file.get())) return win::LastWin32Error("truncate", path);
  // Release gives up the handle, so that it stays open for the OutputFile, which now has to close
  // it.
  return OutputFile(path, reinterpret_cast<std::intptr_t>(file.Release()));
}

Status OutputFile::Write(std::string_view data) {
  // A closed or moved-from file holds -1, which is also the value of INVALID_HANDLE_VALUE.
  if (handle_ == -1) return SystemError("write", path_, EBADF);
  return win::WriteAll(reinterpret_cast<HANDLE>(handle_), data, path_);
}

Status OutputFile::Close() {
  // Closing twice is fine, which lets the destructor run after an explicit Close.
  if (handle_ == -1) return Ok();
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Reset whatever CloseHandle returned, so the same value is not closed again once it may stand
  // for another object.
  handle_ = -1;
  if (!ok) return win::LastWin32Error("close", path_);
  return Ok();
}

Result<FileInfo> GetFileInfo(const std::string& path) {
  TRY_ASSIGN(const DWORD attributes, Attributes(path));
  TRY_ASSIGN(const bool link, IsSymlink(path, attributes));
  // Junctions and other reparse points that are not symbolic links also end here, described by
  // their own attributes.
  if (!link) return InfoOf(attributes, false);
  // Follow the link: what it ends at decides.
  const win::Handle target(CreateFileW(win::WidePath(path).c_str(), 0, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A link whose target is missing fails here, although the attributes of the link itself could be
  // read.
  if (!target.valid()) return win::LastWin32Error("stat", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(target.get(), &info)) return win::LastWin32Error("stat", path);
  // The handle was opened through the link, so these attributes are the target's and the result is
  // not a link.
  return InfoOf(info.dwFileAttributes, false);
}

Result<FileInfo> GetLinkInfo(const std::string& path) {
  TRY_ASSIGN(const DWORD attributes, Attributes(path));
  TRY_ASSIGN(const bool link, IsSymlink(path, attributes));
  // Uses the same two lookups as GetFileInfo but stops at the link, so a dangling one is no error.
  return InfoOf(attributes, link);
}

Status RemoveFile(const std::string& path) {
  // DeleteFileW refuses folders and read-only files, and deletes a symbolic link rather than its
  // target.
  if (!DeleteFileW(win::WidePath(path).c_str())) return win::LastWin32Error("remove", path);
  return Ok();
}

// Windows runs a file by its extension: a regular file whose extension is
// one of %PATHEXT%'s.
bool IsExecutableFile(const std::string& path) {
  auto info = GetFileInfo(path);
  // A path that cannot be inspected counts as not executable; the error is not passed on.
  if (!info || info->type != FileType::Regular) return false;
  const std::string name = base::NameOf(path, base::PathStyle::kWindows);
  // Searched in the name alone, so a dot in a folder does not count: C:\tools.d\run has no
  // extension, while setup.v2.exe gives ".exe".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::wstring extension = win::Wide(name.substr(dot));
  for (const std::wstring& known : win::ExecutableExtensions()) {
    if (win::EqualsIgnoringCase(extension, known)) return true;
  }
  return false;
}

namespace {

// Calls `visit` with each entry of `dir` but "." and "..".
Status ForEachEntry(const std::string& dir,
                    const std::function<Status(const WIN32_FIND_DATAW&)>& visit) {
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
  const HANDLE search = FindFirstFileExW(win::WidePath(dir + "\\*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return win::LastWin32Error("open", dir);
  Status status = Ok();
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while loop, continue jumps to the condition, so the search still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    status = visit(found);
  } while (status.ok() && FindNextFileW(search, &found));
  // Read before FindClose, which may change it. It has a meaning only when the visits succeeded
  // and FindNextFileW ended the loop, hence the order of the two checks below.
  const DWORD error = GetLastError();
  FindClose(search);
  if (!status.ok()) return status;
  if (error != ERROR_NO_MORE_FILES) return win::Win32Error("list", dir, error);
  return Ok();
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& dir) {
  std::vector<DirEntry> entries;
  TRY(ForEachEntry(dir, [&](const WIN32_FIND_DATAW& found) -> Status {
    // dwReserved0 holds a tag only when the reparse attribute is set, so both are tested. The
    // search data already has all that is needed, with no further call per entry.
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    entries.push_back({win::Utf8(found.cFileName), InfoOf(found.dwFileAttributes, link).type});
    return Ok();
  }));
  return entries;
}

// Removes what it can reach by name, with no length limit; a link (or
// junction) is removed, never followed.
Status RemoveAll(const std::string& path) {
  const std::wstring wide = win::WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Nothing to remove is success, also when a parent folder is missing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Ok();
    return win::Win32Error("remove", path, error);
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // A read-only attribute would make the deletion fail. The result is not checked, since a
    // failure here shows up in the deletion below.
    SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(wide.c_str())) return win::LastWin32Error("remove", path);
    return Ok();
  }
  // The contents behind a link or junction belong to another place, so only the link itself goes,
  // through RemoveDirectoryW below.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    TRY(ForEachEntry(path, [&](const WIN32_FIND_DATAW& found) -> Status {
      // The first entry that cannot be removed ends the walk; entries already removed stay
      // removed.
      return RemoveAll(base::JoinPath(path, win::Utf8(found.cFileName), base::PathStyle::kWindows));
    }));
  }
  // Works only on an empty folder, so it has to follow the walk, which has also closed its search
  // handle by now.
  if (!RemoveDirectoryW(wide.c_str())) return win::LastWin32Error("remove", path);
  return Ok();
}

namespace {

// 100-nanosecond ticks between 1601-01-01 (Windows' epoch) and 1970-01-01.
constexpr int64_t kEpochDifferenceTicks = 116'444'736'000'000'000;

int64_t Nanoseconds(int64_t ticks_since_1601) {
  // Times before 1970 come out negative: one tick before the epoch gives -100.
  return (ticks_since_1601 - kEpochDifferenceTicks) * 100;
}

int64_t Ticks(const FILETIME& t) {
  // Joins the halves as unsigned, so the low one is not sign-extended: high 1 and low 2 give
  // 4'294'967'298.
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

Result<FileIdentity> GetFileIdentity(const std::string& path) {
  // No access rights asked for: reading the attributes needs none, and
  // another program's open handle never stands in the way.
  const win::Handle file(CreateFileW(win::WidePath(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return win::LastWin32Error("stat", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return win::LastWin32Error("stat", path);
  FILE_BASIC_INFO basic{};
  // The other structure has no change time, only creation, access and write times, so this second
  // query is needed.
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
    return win::LastWin32Error("stat", path);
  }
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified_ns = Nanoseconds(Ticks(info.ftLastWriteTime));
  // ChangeTime is already a 64-bit tick count, so it skips the joining that FILETIME needs.
  id.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  return id;
}

}  // namespace mivra::core::platform
