#pragma once
// What tells one version of a file from another without reading it: the file
// system's own identity of the file, its size and the two times that the
// system updates on every change of the content (last write) and of the file
// at all (status change; a program cannot set that one back). When all of
// them are the same as before, the content is taken to be unchanged.

#include <cstdint>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

struct FileIdentity {
  uint64_t device = 0;      // the volume: st_dev; on Windows the volume serial number
  uint64_t file = 0;        // the file on it: st_ino; on Windows the file index
  uint64_t size = 0;        // in bytes
  int64_t modified_ns = 0;  // last write of the content, nanoseconds since 1970
  int64_t changed_ns = 0;   // last status change (ctime), nanoseconds since 1970
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, following symbolic links. Times are
// as fine as the system keeps them. Errors are the file system's
// ("stat <path>: no such file or directory").
Result<FileIdentity> GetFileIdentity(const std::string& path);

}  // namespace mivra::core::platform
