#pragma once
// Replacing a file in one step: readers see the old or the new content,
// never half of it, and a failure or a crash leaves the old file as it was.
// AtomicFile for content mivra writes itself; StagedFile for content that an
// outside program finishes by name (the channel tool stamps a copy in place).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/files.hpp"
#include "core/platform/signals.hpp"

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
  // Each system's: checks what stands at `target` (links already followed
  // as asked) and creates the temporary in `folder` (the target's, "." for a
  // bare name) that Commit() will put in place.
  static Result<AtomicFile> Begin(std::string target, std::string folder,
                                  const AtomicFileOptions& options);
  std::unique_ptr<State> state_;
};

// Writes `data` through an AtomicFile. Errors are the file system's.
Status ReplaceFile(const std::string& path, std::string_view data, FileMode mode = 0644,
                   ModePolicy policy = ModePolicy::KeepExisting,
                   LinkPolicy links = LinkPolicy::FollowLink);

// A file that takes the place of another only once it is complete. Unlike
// AtomicFile's, this temporary always has a name:
// ".<target name>.mivra-tmp-<random>" beside the target.
class StagedFile {
 public:
  // Picks a new temporary name beside `target` and registers it for removal
  // on Ctrl-C; creates nothing. The caller creates the file there
  // exclusively (CopyFile with ExistingFile::Fail), so that no file of
  // someone else is ever taken over, and calls Disown() when the name
  // turns out to be taken.
  static StagedFile Beside(const std::string& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  // Removes the temporary unless it was committed.
  ~StagedFile();

  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

  // Renames the temporary over the target's name in one step and flushes
  // the folder. Whatever stood at that name, a symbolic link included, is
  // replaced, never written through. Error: the file system's
  // ("rename <target>: ..."); the temporary is then removed. Call once.
  Status Commit();

  // Forgets the temporary without removing it: for a name that another file
  // had already taken when the caller tried to create it.
  void Disown() { registration_.reset(); }

 private:
  StagedFile(std::string target, std::string path);
  std::string target_;
  std::string path_;
  std::unique_ptr<CleanupRegistration> registration_;  // null once committed
};

// The name pattern of every temporary file mivra makes beside a user's file:
// ".<name>.mivra-tmp-" followed by random characters.
std::string TemporaryNameBeside(std::string_view name);

// What each system provides for AtomicFile.
namespace atomic_file {

// The file a chain of symbolic links at `path` ends at (`path` itself when
// it is no link; a dangling link gives the missing file it names).
Result<std::string> FollowLinks(const std::string& path);

}  // namespace atomic_file

// Creates a new file under a temporary name beside `target` in `folder`:
// `create` makes it under the name it is given and gives back false when
// another file has that name already, and then the next random name is
// tried. Each try is one file-system change (see teardown.hpp). Gives back
// the name made, or "create temporary file in <folder>: file exists" once
// every try found its name taken.
Result<std::string> CreateBeside(const std::string& target, const std::string& folder,
                                 const std::function<Result<bool>(const std::string&)>& create);

}  // namespace mivra::core::platform
