#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/posix_util.hpp"
#include "core/platform/teardown.hpp"

#ifdef MIVRA_MACOS_CLONEFILE
#include <sys/clonefile.h>
#endif

namespace mivra::core::platform {
namespace {

using posix::Fd;

Error At(CopyStage stage, Error cause) {
  return Error::WrapWithDetail(std::move(cause), CopyFailure{stage});
}

struct Destination {
  Fd fd;
  bool created = false;
};

// Opens the destination without truncating it: created exclusively where
// it is missing (or always, for ExistingFile::Fail).
Result<Destination> OpenDestination(const std::string& path, const CopyOptions& options) {
  teardown::FileSystemChange change;
  const auto mode = options.mode;
  Destination out;
  out.fd = Fd(posix::OpenCloexec(path, O_WRONLY | O_CREAT | O_EXCL, mode));
  if (out.fd.valid()) {
    out.created = true;
    return out;
  }
  if (errno != EEXIST || options.existing == ExistingFile::Fail) {
    return LastSystemError("open", path);
  }
  // O_CREAT again: a dangling link is followed and its target made.
  out.fd = Fd(posix::OpenCloexec(path, O_WRONLY | O_CREAT, mode));
  if (!out.fd.valid()) return LastSystemError("open", path);
  return out;
}

#ifdef MIVRA_MACOS_CLONEFILE
// A new destination made as a clone of the source in one call, where the
// file system can (APFS). Gives back true when done; false when the
// destination exists (the copy below then deals with it as with any file)
// or the file system cannot clone, so that nothing was made.
Result<bool> CloneNew(int in, const std::string& destination, const CopyOptions& options) {
  teardown::FileSystemChange change;
  if (fclonefileat(in, AT_FDCWD, destination.c_str(), CLONE_NOFOLLOW | CLONE_NOOWNERCOPY) != 0) {
    return false;
  }
  // The clone has the source's mode: it gets the one a new file gets.
  FileMode mode = options.mode;
  if (options.mode_policy != ModePolicy::Force) {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~static_cast<FileMode>(mask);
  }
  Fd out(posix::OpenCloexec(destination, O_WRONLY | O_NOFOLLOW));
  if (!out.valid()) return LastSystemError("open", destination);
  if (fchmod(out.get(), static_cast<mode_t>(mode)) != 0) {
    return LastSystemError("chmod", destination);
  }
  if (options.flush == FlushToStorage::Yes) TRY(posix::SyncFd(out.get(), destination));
  if (out.Close() != 0) return LastSystemError("close", destination);
  return true;
}
#endif

}  // namespace

Status CopyFile(const std::string& source, const std::string& destination,
                const CopyOptions& options) {
  const Fd in(posix::OpenCloexec(source, O_RDONLY));
  if (!in.valid()) return At(CopyStage::OpenSource, LastSystemError("open", source));
  struct stat source_stat {};
  if (fstat(in.get(), &source_stat) != 0) {
    return At(CopyStage::OpenSource, LastSystemError("stat", source));
  }
  if (S_ISDIR(source_stat.st_mode)) {
    return At(CopyStage::OpenSource, SystemError("read", source, EISDIR));
  }

  if (options.folders == MissingFolders::Create) {
    // Only a missing folder is made; any other trouble shows when opening.
    const std::string folder = base::FolderOf(destination);
    struct stat st {};
    if (!folder.empty() && stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
      if (auto made = MakeDirs(folder); !made) return At(CopyStage::MakeFolder, made.error());
    }
  }

#ifdef MIVRA_MACOS_CLONEFILE
  if (auto cloned = CloneNew(in.get(), destination, options); !cloned) {
    return At(CopyStage::WriteDestination, cloned.error());
  } else if (*cloned) {
    return Ok();
  }
#endif

  auto opened = OpenDestination(destination, options);
  if (!opened) return At(CopyStage::OpenDestination, opened.error());
  Destination out = std::move(*opened);
  struct stat destination_stat {};
  if (fstat(out.fd.get(), &destination_stat) != 0) {
    return At(CopyStage::OpenDestination, LastSystemError("stat", destination));
  }
  if (destination_stat.st_dev == source_stat.st_dev &&
      destination_stat.st_ino == source_stat.st_ino) {
    if (options.same_file == SameFile::LeaveAsIs) return Ok();
    return At(CopyStage::OpenDestination,
              Errorf("open {}: it is the source file itself", destination));
  }
  // Locked down before anything is written into it.
  if (options.mode_policy == ModePolicy::Force &&
      fchmod(out.fd.get(), static_cast<mode_t>(options.mode)) != 0) {
    return At(CopyStage::OpenDestination, LastSystemError("chmod", destination));
  }
  if (!out.created && ftruncate(out.fd.get(), 0) != 0) {
    return At(CopyStage::OpenDestination, LastSystemError("truncate", destination));
  }

  bool source_failed = false;
  if (auto copied =
          posix::CopyContents(in.get(), out.fd.get(), source, destination, &source_failed);
      !copied) {
    return At(source_failed ? CopyStage::ReadSource : CopyStage::WriteDestination, copied.error());
  }
  if (options.flush == FlushToStorage::Yes) {
    if (auto synced = posix::SyncFd(out.fd.get(), destination); !synced) {
      return At(CopyStage::WriteDestination, synced.error());
    }
  }
  if (out.fd.Close() != 0) {
    return At(CopyStage::WriteDestination, LastSystemError("close", destination));
  }
  return Ok();
}

}  // namespace mivra::core::platform
