/*
 * Takes write permission away from a folder in the constructor, tries to create a file there as
 * proof, and gives the permission back in the destructor. Root passes ordinary mode checks, so
 * root also needs the Linux immutable flag. The first obstacle is kept as text in failure_; an
 * empty text means the probe file could not be created.
 */
#include "support/unwritable_folder.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace mivra::test {
namespace {

// Sets or clears the immutable flag; gives back "" or the reason it failed.
std::string SetImmutable([[maybe_unused]] const std::string& path, [[maybe_unused]] bool on) {
#ifdef __linux__
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::string failure;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = std::strerror(errno);
  } else {
    // Setting replaces the whole flag set, so the flags just read are carried over.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
  }
  close(fd);
  return failure;
#else
  return "no immutable flag here";
#endif
}

}  // namespace

UnwritableFolder::UnwritableFolder(std::string path) : path_(std::move(path)) {
  chmod(path_.c_str(), 0555);
  if (geteuid() == 0) {
    const std::string failure = SetImmutable(path_, true);
    immutable_ = failure.empty();
    if (!immutable_) failure_ = "root writes into read-only folders and " + failure;
  }
  // Proof rather than assumption.
  if (failure_.empty()) {
    const std::string probe = path_ + "/.probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      failure_ = "the folder can still be written to";
    }
  }
}

UnwritableFolder::~UnwritableFolder() {
  // The flag goes first, because chmod fails on an immutable folder, even for root.
  if (immutable_) SetImmutable(path_, false);
  chmod(path_.c_str(), 0755);
}

}  // namespace mivra::test
