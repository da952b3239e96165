#pragma once
// Ctrl-C and termination. A watcher thread receives SIGINT, SIGTERM and SIGHUP.
// While a child process runs, the signal is passed on to it (a terminal's
// Ctrl-C already reached it through the process group) and the run unwinds
// normally once the child has ended. Otherwise the watcher removes every
// registered temporary path, prints one line and ends the process at once.

#include <string>

namespace mivra::core::utils {

// Starts the watcher. Call once, first thing in main, before other threads exist.
void InstallSignalHandling();

// The signal that interrupted the run, or 0.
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

 private:
  int id_;
};

// Marks the child process that receives forwarded signals (0 = none).
void SetRunningChild(int pid);

}  // namespace mivra::core::utils
