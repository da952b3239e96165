#pragma once
// Inside the platform layer: how an interruption's teardown and the main
// thread's file-system changes take turns, so that a temporary folder is
// always gone when the process ends (except after SIGKILL).

#include <string>

namespace mivra::core::platform::teardown {

// Held while the file system is changed in a way that could leave something
// behind in a registered temporary path (creating a file or folder, removing
// a temporary folder). Once a teardown has begun, making one, or finishing
// one, blocks the thread until the process ends. Changes may nest; none is
// made while holding another lock of the platform layer.
class FileSystemChange {
 public:
  FileSystemChange();
  ~FileSystemChange();
  FileSystemChange(const FileSystemChange&) = delete;
  FileSystemChange& operator=(const FileSystemChange&) = delete;
};

// The signal watcher's side: waits for a change in progress to finish, keeps
// every later one from starting, and removes the registered paths. The
// caller ends the process afterwards.
void TearDown();

// Removes `path` with everything below it; a path that is already gone is
// fine. Gives back false when something could not be removed.
bool RemoveTree(const std::string& path);

}  // namespace mivra::core::platform::teardown
