#pragma once
// Ctrl-C and termination (SIGINT, SIGTERM, SIGHUP on POSIX).
//
// A watcher receives the signals. While a child process runs, the signal is
// passed on to it and the run unwinds normally once the child has ended: the
// owners remove their temporary files and folders, and main reports
// "interrupted" with status 128 + signal. Without a child, the watcher ends
// the run itself: it waits for a file-system change in progress (a temporary
// folder being removed, a file being created), removes every registered
// temporary path, prints "Error: interrupted" and exits with 128 + signal.
// Further signals never cut a removal short: once the run unwinds from an
// interruption they are ignored, and the watcher's own removal runs with
// them held back.

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/errors.hpp"

namespace mivra::core::platform {

// Starts the watcher. Call once, before other threads exist and before the
// run does anything that an interruption must clean up.
void InstallSignalHandling();

// The first signal that interrupted the run, or 0.
int InterruptSignal();

// The exit status for a run ended by `signal` (128 + signal).
int InterruptedExitStatus(int signal);

// A temporary file or folder that must not outlive an interrupted run.
// Registered on construction, forgotten on destruction (the owner removes it).
class CleanupRegistration {
 public:
  explicit CleanupRegistration(std::string path);
  ~CleanupRegistration();
  CleanupRegistration(const CleanupRegistration&) = delete;
  CleanupRegistration& operator=(const CleanupRegistration&) = delete;

  // Removes the path with everything below it and forgets it, as one step
  // that an interruption waits for instead of racing it. Failures to remove
  // are not reported.
  void RemoveNow();

 private:
  std::uint64_t id_;
};

// The process runner's side: a started child that receives passed-on
// signals, named by an opaque number (a process id on POSIX).
using ChildId = std::int64_t;

// Runs `start`, which starts a child and gives back its id, so that no
// signal slips between the start and the tracking. After an interruption it
// fails with "interrupted" and starts nothing.
Result<ChildId> StartTrackedChild(const std::function<Result<ChildId>()>& start);

// Stops passing signals on. Call once the child has ended but before it is
// reaped, so that its id cannot have been given to another process.
void ForgetChild();

}  // namespace mivra::core::platform
