#pragma once
// A file that takes the place of another only once it is complete, for
// content that an outside program finishes by name (the channel tool stamps
// a copy in place). Unlike AtomicFile's, this temporary always has a name:
// ".<target name>.mivra-tmp-<random>" beside the target.

#include <memory>
#include <string>

#include "core/base/errors.hpp"
#include "core/platform/signals.hpp"

namespace mivra::core::platform {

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

}  // namespace mivra::core::platform
