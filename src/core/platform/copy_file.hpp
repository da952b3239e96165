#pragma once
// One way to copy a file: streamed (never the whole file in memory), in the
// kernel or as a shared clone where the system offers that.

#include <optional>
#include <string>

#include "core/platform/files.hpp"

namespace mivra::core::platform {

enum class MissingFolders { Create, Fail };
enum class FlushToStorage { No, Yes };
// A destination that is the source itself (same device and inode, through
// another name or a link): refused, or left as it is and reported as copied.
enum class SameFile { Refuse, LeaveAsIs };

struct CopyOptions {
  FileMode mode = 0644;                               // for a new file (the creation mask applies)
  ModePolicy mode_policy = ModePolicy::KeepExisting;  // Force: `mode` also for an existing file
  ExistingFile existing = ExistingFile::Truncate;     // Fail: create-exclusive
  MissingFolders folders = MissingFolders::Create;
  FlushToStorage flush = FlushToStorage::No;
  SameFile same_file = SameFile::Refuse;
};

// Where a copy failed, so that each caller can put its own words before
// the file system's error.
enum class CopyStage {
  OpenSource,        // "open <source>: ...", or a folder given as the source
  ReadSource,        // "read <source>: ..."
  MakeFolder,        // creating the destination's missing folders
  OpenDestination,   // "open <destination>: ...", or the destination is the source
  WriteDestination,  // writing, flushing or closing the destination
};
struct CopyFailure {
  CopyStage stage;
};

// Copies `source` to `destination`. The error's message is the file
// system's; its CopyFailure detail (see CopyStageOf) tells the stage. The
// source is opened first, so a missing source touches nothing; an existing
// destination is truncated only once it is known not to be the source.
Status CopyFile(const std::string& source, const std::string& destination,
                const CopyOptions& options = {});

// The stage of a CopyFile error, or nullopt for another error.
inline std::optional<CopyStage> CopyStageOf(const Error& error) {
  if (const CopyFailure* failure = error.As<CopyFailure>()) return failure->stage;
  return std::nullopt;
}

}  // namespace mivra::core::platform
