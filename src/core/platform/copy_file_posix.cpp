#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/path_text.hpp"
#include "core/platform/copy_file.hpp"
#include "core/platform/fd_posix.hpp"
#include "core/platform/teardown.hpp"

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
