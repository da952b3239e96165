/*
 * Builds an XFS image with reflink support, mounts it for one test process, and measures how much
 * disk space files share and take. The constructor works in steps that depend on each other: find
 * mkfs, enter a private mount namespace, make the image, format it, mount it. The first step that
 * fails records its reason and returns without throwing, which leaves mounted_ false and the
 * destructor with nothing to undo.
 */
#include "support/loop_mount.hpp"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/test_support.hpp"

namespace mivra::test {
namespace fs = std::filesystem;

namespace {

// mkfs.xfs lives in /usr/sbin, which a plain user's PATH may lack.
std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

LoopXfs::LoopXfs(const std::string& dir, uint64_t size_mib) : mount_point_(dir + "/mnt") {
  const std::string mkfs = FindTool("mkfs.xfs");
  if (mkfs.empty()) {
    failure_ = "mkfs.xfs is not installed (Debian: xfsprogs; scripts/install-deps test)";
    return;
  }
  // Mounts made from here on are this process's (and its children's) alone,
  // and go with it.
  if (unshare(CLONE_NEWNS) != 0) {
    refused_by_kernel_ = true;
    failure_ = std::string("the kernel refused a mount namespace: ") + std::strerror(errno);
    return;
  }
  // A new namespace can still pass mounts on to the one it was copied from; marking the whole tree
  // private stops the loop mount from showing up outside.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    refused_by_kernel_ = true;
    failure_ = std::string("the kernel refused a private mount namespace: ") + std::strerror(errno);
    return;
  }
  const std::string image = dir + "/xfs.img";
  {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The shift turns MiB into bytes, so 512 becomes 536870912. ftruncate only sets the length,
    // which keeps the file sparse.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_mib << 20)) != 0) {
      failure_ = "cannot make " + image + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
  }
  RunResult r = RunCommand({mkfs, "-q", "-m", "reflink=1", image});
  if (r.status != 0) {
    failure_ = "mkfs.xfs failed: " + r.err + r.out;
    return;
  }
  fs::create_directories(mount_point_);
  r = RunCommand({"mount", "-o", "loop", image, mount_point_});
  if (r.status != 0) {
    // Any failure of the mount command counts as a refusal, so REQUIRE_LOOP_XFS skips the test
    // here, while a failed mkfs.xfs fails it.
    refused_by_kernel_ = true;
    failure_ = "the kernel refused a loop mount of an XFS image: " + r.err + r.out;
    return;
  }
  mounted_ = true;
}

LoopXfs::~LoopXfs() {
  if (!mounted_) return;
  // Nothing of the test may still use it; lazily otherwise, so the test's
  // folder can go.
  if (umount(mount_point_.c_str()) != 0) umount2(mount_point_.c_str(), MNT_DETACH);
}

uint64_t SharedBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr size_t kExtents = 64;
  // The extent records follow the fiemap header directly, so one buffer holds the header and room
  // for 64 of them.
  std::vector<char> storage(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  uint64_t shared = 0;
  uint64_t start = 0;
  bool last = false;
  while (!last) {
    std::memset(storage.data(), 0, storage.size());
    map->fm_start = start;
    map->fm_length = ~0ULL - start;
    // Flushes the file first, so that data still waiting in memory has its blocks assigned before
    // they are reported.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    // No extents means an empty file or only a hole from here on; without this exit the loop would
    // ask for the same range forever.
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += e.fe_length;
      // The next batch begins where this extent ends, so a file with more than 64 extents is read
      // in several rounds.
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
  }
  close(fd);
  return shared;
}

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace mivra::test
