// The signal watcher on POSIX: SIGINT, SIGTERM and SIGHUP are blocked in
// every thread and received by a thread of their own.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "core/platform/posix_util.hpp"
#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {
namespace {

void Handle(int sig, bool from_terminal) {
  teardown::HandleInterrupt(sig, [&](ChildId child) {
    // Ctrl-C from a terminal reaches the whole foreground process group,
    // the child included; only signals sent to us alone are passed on.
    if (!from_terminal) kill(static_cast<pid_t>(child), sig);
  });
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

namespace teardown {

void ExitWithLine(std::string_view line, int status) {
  (void)!write(STDERR_FILENO, line.data(), line.size());
  _exit(status);
}

}  // namespace teardown
}  // namespace mivra::core::platform
