#pragma once
// Replacing a file in one step: readers see the old or the new content,
// never half of it, and a failure or a crash leaves the old file as it was.

#include <memory>
#include <string>
#include <string_view>

#include "core/platform/files.hpp"

namespace mivra::core::platform {

// What a symbolic link at the target's path means.
enum class LinkPolicy {
  FollowLink,   // the file the link points at is replaced (the user's own files)
  ReplaceName,  // the name itself is replaced, never written through (outputs)
};

struct AtomicFileOptions {
  FileMode mode = 0644;  // for a new file, and for an existing one under Force
  ModePolicy mode_policy = ModePolicy::KeepExisting;
  LinkPolicy links = LinkPolicy::FollowLink;
};

// The content is written to a temporary file beside the target and only
// Commit() puts it in place. Until then the temporary is invisible to other
// programs (or, where the system cannot hide it, named
// ".<target name>.mivra-tmp-<random>" and removed on Ctrl-C); without a
// Commit() it is removed when the AtomicFile goes out of scope. The target's
// folder must exist.
class AtomicFile {
 public:
  static Result<AtomicFile> Create(const std::string& path, const AtomicFileOptions& options = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  Status Write(std::string_view data);

  // Flushes the content to stable storage, sets the mode, replaces the
  // target in one step and flushes the folder. Call once.
  Status Commit();

  // The file that Commit() replaces (a link's target under FollowLink).
  const std::string& target() const;

  struct State;

 private:
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes `data` through an AtomicFile. Errors are the file system's.
Status ReplaceFile(const std::string& path, std::string_view data, FileMode mode = 0644,
                   ModePolicy policy = ModePolicy::KeepExisting,
                   LinkPolicy links = LinkPolicy::FollowLink);

// The name pattern of every temporary file mivra makes beside a user's file:
// ".<name>.mivra-tmp-" followed by random characters.
std::string TemporaryNameBeside(std::string_view name);

}  // namespace mivra::core::platform
