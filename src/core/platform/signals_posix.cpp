#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/platform/posix_features.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {
namespace {

std::atomic<int> g_signal{0};

// Guards the running child: the watcher passes a signal on, or decides to
// end the run, while holding it, so no child starts or is reaped meanwhile.
std::mutex g_child_mutex;
ChildId g_child = 0;       // guarded by g_child_mutex; 0: none
bool g_unwinding = false;  // guarded by g_child_mutex: a child got the first signal

// Handles one signal; gives back only when the run goes on.
void Handle(int sig, bool from_terminal) {
  std::unique_lock<std::mutex> lock(g_child_mutex);
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig);
  if (g_child > 0) {
    // Ctrl-C from a terminal reaches the whole foreground process group,
    // the child included; only signals sent to us alone are passed on.
    if (!from_terminal) kill(static_cast<pid_t>(g_child), sig);
    g_unwinding = true;
    return;
  }
  // The run is already on its way out with the first signal's status, and
  // its owners are removing what they made: let them finish.
  if (g_unwinding) return;

  // Still holding the child lock: no child starts from here on.
  lock.release();
  teardown::TearDown();
  static const char kLine[] = "Error: interrupted\n";
  (void)!write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
  _exit(InterruptedExitStatus(g_signal.load()));
}

#ifdef MIVRA_LINUX_FAST_PATHS
void Watch(sigset_t set) {
  while (true) {
    siginfo_t info{};
    const int sig = sigwaitinfo(&set, &info);
    // The kernel itself sends what a terminal's keys and hang-up raise.
    if (sig > 0) Handle(sig, info.si_code == SI_KERNEL);
  }
}
#else
// Without sigwaitinfo (macOS) the sender is unknown: a SIGINT is taken as the
// terminal's Ctrl-C when mivra runs in the terminal's foreground group.
bool InForegroundOfTerminal() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground > 0 && foreground == getpgrp();
}

void Watch(sigset_t set) {
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0 && sig > 0) {
      Handle(sig, sig == SIGINT && InForegroundOfTerminal());
    }
  }
}
#endif

}  // namespace

void InstallSignalHandling() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch, set).detach();
}

int InterruptSignal() { return g_signal.load(); }

int InterruptedExitStatus(int signal) { return 128 + signal; }

Result<ChildId> StartTrackedChild(const std::function<Result<ChildId>()>& start) {
  std::lock_guard<std::mutex> lock(g_child_mutex);
  if (g_signal.load() != 0) return Error("interrupted");
  TRY_ASSIGN(const ChildId child, start());
  g_child = child;
  return child;
}

void ForgetChild() {
  std::lock_guard<std::mutex> lock(g_child_mutex);
  g_child = 0;
}

}  // namespace mivra::core::platform
