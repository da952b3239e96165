#pragma once
// A file system that clones files (XFS with reflink) for tests of the copy
// path that shares blocks: made in an image file, mounted through a loop
// device on a folder of the test, inside a mount namespace of the test
// process's own, so nothing stays mounted however the test ends.

#include <cstdint>
#include <string>

namespace mivra::test {

class LoopXfs {
 public:
  // Makes "<dir>/xfs.img" (sparse, `size_mib`) and mounts it on "<dir>/mnt".
  explicit LoopXfs(const std::string& dir, uint64_t size_mib = 512);
  ~LoopXfs();
  LoopXfs(const LoopXfs&) = delete;
  LoopXfs& operator=(const LoopXfs&) = delete;

  // Whether it is mounted; otherwise why not, in one of two kinds: the
  // kernel refused a mount namespace or a loop mount (a test skips), or a
  // tool is missing or failed (a test fails).
  bool mounted() const { return mounted_; }
  bool refused_by_kernel() const { return refused_by_kernel_; }
  const std::string& failure() const { return failure_; }
  const std::string& mount_point() const { return mount_point_; }

 private:
  std::string mount_point_;
  bool mounted_ = false;
  bool refused_by_kernel_ = false;
  std::string failure_;
};

// How many bytes of the file `path` share their blocks with another file
// (the extents FIEMAP marks shared); 0 where the system cannot tell.
uint64_t SharedBytes(const std::string& path);

// The bytes the file `path` takes on disk (its allocated blocks).
uint64_t AllocatedBytes(const std::string& path);

}  // namespace mivra::test

// Skips the test when the kernel refused the mount, fails it otherwise.
#define REQUIRE_LOOP_XFS(xfs)                                                           \
  do {                                                                                  \
    if (!(xfs).mounted() && (xfs).refused_by_kernel()) GTEST_SKIP() << (xfs).failure(); \
    if (!(xfs).mounted()) GTEST_FAIL() << (xfs).failure();                              \
  } while (0)
