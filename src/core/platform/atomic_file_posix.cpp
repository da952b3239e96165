#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/base/path_text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/posix_util.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {

using posix::Fd;

struct AtomicFile::State {
  std::string target;
  std::string folder;           // the target's folder, "." for a bare name
  bool set_mode = false;        // chmod at commit (existing file, or a forced mode)
  FileMode commit_mode = 0644;  // with set_mode
  Fd fd;
  std::string temp_path;  // the named temporary; "" while the temporary has no name
  std::optional<CleanupRegistration> registration;
  bool committed = false;
};

namespace {

// Creates a named temporary beside the target, registered for removal on
// Ctrl-C until it is committed or removed.
Status CreateNamedTemporary(AtomicFile::State& state, FileMode create_mode) {
  TRY(CreateBeside(state.target, state.folder, [&](const std::string& candidate) -> Result<bool> {
    Fd fd(posix::OpenCloexec(candidate, O_RDWR | O_CREAT | O_EXCL, create_mode));
    if (!fd.valid()) {
      if (errno == EEXIST) return false;
      return LastSystemError("create temporary file in", state.folder);
    }
    state.fd = std::move(fd);
    state.temp_path = candidate;
    state.registration.emplace(candidate);
    return true;
  }));
  return Ok();
}

#ifdef MIVRA_LINUX_FAST_PATHS
// An unnamed file in the target's folder, invisible until it is linked in.
// Gives back false where the file system or kernel does not offer one.
Result<bool> CreateUnnamedTemporary(AtomicFile::State& state, FileMode create_mode) {
  Fd fd(posix::OpenCloexec(state.folder, O_TMPFILE | O_RDWR, create_mode));
  if (fd.valid()) {
    state.fd = std::move(fd);
    return true;
  }
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
  return LastSystemError("create temporary file in", state.folder);
}

// Gives the unnamed temporary the name `name`: directly where this process
// may (AT_EMPTY_PATH), else through its /proc entry.
bool LinkUnnamed(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the unnamed temporary under a new temporary name, registered like
// a named one; there is no linking over an existing name in one step, the
// rename afterwards is that step. Gives back false when it cannot be linked
// (no /proc, say): the caller then copies it into a named temporary.
bool NameUnnamedTemporary(AtomicFile::State& state) {
  const auto named =
      CreateBeside(state.target, state.folder, [&](const std::string& candidate) -> Result<bool> {
        if (LinkUnnamed(state.fd.get(), candidate)) {
          state.temp_path = candidate;
          state.registration.emplace(candidate);
          return true;
        }
        if (errno == EEXIST) return false;
        return LastSystemError("link", candidate);
      });
  return named.ok();
}

// Moves the content of the unnamed temporary, and its mode, into a named one.
Status CopyIntoNamedTemporary(AtomicFile::State& state) {
  Fd unnamed = std::move(state.fd);
  struct stat st {};
  if (fstat(unnamed.get(), &st) != 0) return LastSystemError("stat", state.target);
  if (lseek(unnamed.get(), 0, SEEK_SET) != 0) return LastSystemError("seek", state.target);
  const auto mode = static_cast<FileMode>(st.st_mode & 07777);
  TRY(CreateNamedTemporary(state, mode));
  if (fchmod(state.fd.get(), static_cast<mode_t>(mode)) != 0) {
    return LastSystemError("chmod", state.temp_path);
  }
  bool source_failed = false;
  TRY(posix::CopyContents(unnamed.get(), state.fd.get(), state.target, state.temp_path,
                          &source_failed));
  return posix::SyncFd(state.fd.get(), state.temp_path);
}
#endif

void RemoveTemporary(AtomicFile::State& state) {
  if (!state.temp_path.empty()) unlink(state.temp_path.c_str());
  state.temp_path.clear();
  state.registration.reset();
}

}  // namespace

namespace atomic_file {

constexpr int kMaxLinks = 40;

Result<std::string> FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return LastSystemError("stat", current);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return LastSystemError("readlink", current);
    const std::string link(buffer.data(), static_cast<size_t>(n));
    current = link.front() == '/' ? link : base::JoinPath(base::FolderOf(current), link);
  }
  return SystemError("open", path, ELOOP);
}

}  // namespace atomic_file

Result<AtomicFile> AtomicFile::Begin(std::string target, std::string folder,
                                     const AtomicFileOptions& options) {
  auto state = std::make_unique<State>();
  state->target = std::move(target);
  state->folder = std::move(folder);

  bool exists = false;
  FileMode existing_mode = 0;
  struct stat st {};
  if (lstat(state->target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SystemError("open", state->target, EISDIR);
    // Under ReplaceName a link at the target is replaced like a missing file.
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) return SystemError("open", state->target, EINVAL);
      exists = true;
      existing_mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return LastSystemError("stat", state->target);
  }

  // The temporary never shows the content to more readers than the target
  // will: an existing file's content starts owner-only and gets its mode at
  // commit; a new file is made with its mode (the creation mask applies).
  const bool keep_existing = exists && options.mode_policy == ModePolicy::KeepExisting;
  state->set_mode = exists || options.mode_policy == ModePolicy::Force;
  state->commit_mode = keep_existing ? existing_mode : options.mode;
  const FileMode create_mode = state->set_mode ? kOwnerOnly : options.mode;

#ifdef MIVRA_LINUX_FAST_PATHS
  {
    teardown::FileSystemChange change;
    TRY_ASSIGN(const bool unnamed, CreateUnnamedTemporary(*state, create_mode));
    if (unnamed) return AtomicFile(std::move(state));
  }
#endif
  TRY(CreateNamedTemporary(*state, create_mode));
  return AtomicFile(std::move(state));
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept = default;

AtomicFile::~AtomicFile() {
  if (!state_ || state_->committed) return;
  state_->fd.Close();  // an unnamed temporary goes with its last descriptor
  RemoveTemporary(*state_);
}

const std::string& AtomicFile::target() const { return state_->target; }

Status AtomicFile::Write(std::string_view data) {
  if (state_->committed || !state_->fd.valid()) return SystemError("write", state_->target, EBADF);
  return posix::WriteAll(state_->fd.get(), data, state_->target);
}

Status AtomicFile::Commit() {
  State& s = *state_;
  if (s.committed || !s.fd.valid()) return SystemError("rename", s.target, EBADF);
  if (s.set_mode && fchmod(s.fd.get(), static_cast<mode_t>(s.commit_mode)) != 0) {
    return LastSystemError("chmod", s.target);
  }
  TRY(posix::SyncFd(s.fd.get(), s.target));
#ifdef MIVRA_LINUX_FAST_PATHS
  if (s.temp_path.empty() && !NameUnnamedTemporary(s)) TRY(CopyIntoNamedTemporary(s));
#endif
  if (s.fd.Close() != 0) {
    const Error e = LastSystemError("close", s.target);
    RemoveTemporary(s);
    return e;
  }
  {
    teardown::FileSystemChange change;
    if (rename(s.temp_path.c_str(), s.target.c_str()) != 0) {
      const Error e = LastSystemError("rename", s.target);
      RemoveTemporary(s);
      return e;
    }
    s.temp_path.clear();
    s.registration.reset();
  }
  s.committed = true;
  return posix::SyncFolder(s.folder);
}

Status StagedFile::Commit() {
  if (!registration_) return SystemError("rename", target_, EBADF);
  {
    // One change for the interruption's teardown: the temporary is either
    // still registered under its name or already in place.
    teardown::FileSystemChange change;
    // rename() replaces the name itself; a link standing there is not followed.
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
      const Error e = LastSystemError("rename", target_);
      registration_->RemoveNow();
      registration_.reset();
      return e;
    }
    registration_.reset();
  }
  const std::string folder = base::FolderOf(target_);
  return posix::SyncFolder(folder.empty() ? "." : folder);
}

}  // namespace mivra::core::platform
