#pragma once
// Inside the platform layer: how an interruption's teardown and the main
// thread's file-system changes take turns, so that a temporary folder is
// always gone when the process ends (except after SIGKILL).

#include <functional>
#include <string>
#include <string_view>

#include "core/platform/signals.hpp"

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

// What each system's watcher does with one interrupting signal: records it
// as the run's first; with a child running, calls `pass_on` with the child
// (under the lock that keeps it from being reaped) and gives back, as it
// does when the run is already unwinding from an earlier signal. Otherwise
// no child starts any more: tears down, prints "Error: interrupted" and ends
// the process with 128 + the first signal.
void HandleInterrupt(int signal, const std::function<void(ChildId)>& pass_on);

// Each system's: writes `line` to standard error and ends the process at
// once with `status`, running nothing else.
[[noreturn]] void ExitWithLine(std::string_view line, int status);

// Removes `path` with everything below it; a path that is already gone is
// fine. Gives back false when something could not be removed.
bool RemoveTree(const std::string& path);

}  // namespace mivra::core::platform::teardown
