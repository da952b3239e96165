/*
 * Builds a FileIdentity from one stat call, so its numbers all describe the same moment, and folds
 * each timestamp into a single nanosecond count.
 */
#include <sys/stat.h>

#include <ctime>

#include "core/platform/file_identity.hpp"

namespace mivra::core::platform {
namespace {

int64_t Nanoseconds(const struct timespec& t) {
  // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
  // 2'000'000'005.
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

Result<FileIdentity> GetFileIdentity(const std::string& path) {
  struct stat st {};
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
