// Replacing a file in one step on Windows: a named temporary beside the
// target, flushed, then moved over the target (win::MoveReplacing, which
// waits a little for indexers and virus scanners that hold the target).
#include <cerrno>
#include <optional>

#include "core/base/path_text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {

// Writes new content to a named temporary and moves it over the target on Windows. Begin checks
// the target and lets CreateBeside try names, Write goes through the open handle, and Commit
// flushes, closes and moves in that order. The path and registration of the temporary are set
// together once the file exists, and cleared together by RemoveTemporary or after a successful
// move. StagedFile::Commit shares only the final move, as it holds no handle.
struct AtomicFile::State {
  std::string target;
  std::string folder;
  win::Handle file;
  std::string temp_path;
  std::optional<CleanupRegistration> registration;
  bool committed = false;
};

namespace {

Status CreateNamedTemporary(AtomicFile::State& state) {
  TRY(CreateBeside(state.target, state.folder, [&](const std::string& candidate) -> Result<bool> {
    // CREATE_NEW checks for the name and creates the file in one step, so another file is never
    // opened by mistake. FILE_SHARE_DELETE allows deletion by name while this handle is open.
    win::Handle file(CreateFileW(win::WidePath(candidate).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
      return win::Win32Error("create temporary file in", state.folder, error);
    }
    state.file = std::move(file);
    state.temp_path = candidate;
    // Registered only after creation succeeded, so cleanup never targets a file that already had
    // this name.
    state.registration.emplace(candidate);
    return true;
  }));
  return Ok();
}

void RemoveTemporary(AtomicFile::State& state) {
  // Closed before the delete, because an open handle can keep a deleted file's name in place.
  state.file.Close();
  if (!state.temp_path.empty()) DeleteFileW(win::WidePath(state.temp_path).c_str());
  state.temp_path.clear();
  state.registration.reset();
}

}  // namespace

namespace atomic_file {

// The file a symbolic link ends at (the path itself when it is none, or
// when the link dangles).
Result<std::string> FollowLinks(const std::string& path) {
  // The attributes are those of the link itself, not of what it points at. A path that cannot be
  // queried is returned unchanged, which leaves the error to Begin.
  const DWORD attributes = GetFileAttributesW(win::WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through the links to the final file. Access
  // 0 is enough to ask for its name, and backup semantics let a directory be opened too.
  const win::Handle file(CreateFileW(win::WidePath(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  std::wstring final_path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                            static_cast<DWORD>(final_path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success n leaves out the terminating null; for a buffer that is too small it is the size
  // needed, hence the >= test.
  if (n == 0 || n >= final_path.size()) return path;
  final_path.resize(n);
  // Tested first because the shorter prefix matches these paths too. Dropping 8 characters turns
  // \\?\UNC\srv\share\a into \\srv\share\a, while the other branch drops 4 and turns \\?\C:\a into
  // C:\a.
  if (final_path.starts_with(L"\\\\?\\UNC\\")) {
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.starts_with(L"\\\\?\\")) {
    final_path = final_path.substr(4);
  }
  return win::Utf8(final_path);
}

}  // namespace atomic_file

Result<AtomicFile> AtomicFile::Begin(std::string target, std::string folder,
                                     const AtomicFileOptions&) {
  auto state = std::make_unique<State>();
  state->target = std::move(target);
  state->folder = std::move(folder);
  const DWORD attributes = GetFileAttributesW(win::WidePath(state->target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return SystemError("open", state->target, EISDIR);
    }
  } else if (const DWORD error = GetLastError();
             error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return win::Win32Error("stat", state->target, error);
  }
  TRY(CreateNamedTemporary(*state));
  return AtomicFile(std::move(state));
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept = default;

AtomicFile::~AtomicFile() {
  // A moved-from object has a null state_ and owns nothing to remove.
  if (!state_ || state_->committed) return;
  RemoveTemporary(*state_);
}

const std::string& AtomicFile::target() const { return state_->target; }

Status AtomicFile::Write(std::string_view data) {
  if (state_->committed || !state_->file.valid()) {
    return SystemError("write", state_->target, EBADF);
  }
  return win::WriteAll(state_->file.get(), data, state_->target);
}

Status AtomicFile::Commit() {
  State& s = *state_;
  if (s.committed || !s.file.valid()) return SystemError("rename", s.target, EBADF);
  if (!FlushFileBuffers(s.file.get())) {
    // The error is captured before RemoveTemporary, whose own system calls may overwrite the last
    // error code.
    const Error e = win::LastWin32Error("sync", s.target);
    RemoveTemporary(s);
    return e;
  }
  // Closing before the move means a failed close still leaves the old target untouched.
  if (!s.file.Close()) {
    const Error e = win::LastWin32Error("close", s.target);
    RemoveTemporary(s);
    return e;
  }
  if (Status moved = win::MoveReplacing(s.temp_path, s.target); !moved) {
    RemoveTemporary(s);
    return moved.error();
  }
  s.temp_path.clear();
  s.registration.reset();
  s.committed = true;
  return Ok();
}

Status StagedFile::Commit() {
  // Null after an earlier Commit, a Disown or a move, so a repeated call fails instead of moving
  // again.
  if (!registration_) return SystemError("rename", target_, EBADF);
  // MoveFileExW replaces the name itself (a link standing there is not
  // followed) and, with write-through, returns once the move is on disk.
  const Status moved = win::MoveReplacing(path_, target_);
  // On failure the temporary is removed while its registration still exists; after either outcome
  // the destructor has nothing left to do.
  if (!moved) registration_->RemoveNow();
  registration_.reset();
  return moved;
}

}  // namespace mivra::core::platform
