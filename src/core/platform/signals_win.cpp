// Ctrl-C, Ctrl-Break and closing the console on Windows. The system calls
// the handler on a thread of its own. Console events reach every process
// attached to the console, a running child included, so a child is not sent
// anything for Ctrl-C or Ctrl-Break: the run waits for it to end and then
// unwinds. Closing the window (or logging off) leaves a few seconds before
// the system ends the process: the child and what it started are ended at
// once, and the handler holds the system off while the run unwinds.
#include <signal.h>

#include <atomic>
#include <mutex>

#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_child.hpp"

namespace mivra::core::platform {
namespace {

// The numbers the C runtime gives these events; the close of the console
// is counted as a hang-up, as on other systems.
constexpr int kHangUp = 1;

std::atomic<int> g_signal{0};

std::mutex g_child_mutex;
ChildId g_child = 0;       // guarded by g_child_mutex; 0: none
bool g_unwinding = false;  // guarded by g_child_mutex

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return kHangUp;
  }
}

// Holds the system's ending of the process off until the run has ended
// itself (the main thread's exit ends this thread too).
[[noreturn]] void WaitForTheRunToEnd() {
  while (true) Sleep(INFINITE);
}

BOOL WINAPI Handle(DWORD event) {
  const int sig = SignalOf(event);
  const bool closing = sig == kHangUp;
  std::unique_lock<std::mutex> lock(g_child_mutex);
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig);
  if (g_child != 0) {
    if (closing) win::StopChild(g_child, static_cast<UINT>(InterruptedExitStatus(sig)));
    g_unwinding = true;
    lock.unlock();
    if (closing) WaitForTheRunToEnd();
    return TRUE;
  }
  if (g_unwinding) {
    lock.unlock();
    if (closing) WaitForTheRunToEnd();
    return TRUE;
  }
  // Still holding the child lock: no child starts from here on.
  lock.release();
  teardown::TearDown();
  static const char kLine[] = "Error: interrupted\n";
  DWORD written = 0;
  ::WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof(kLine) - 1, &written, nullptr);
  ExitProcess(static_cast<UINT>(InterruptedExitStatus(g_signal.load())));
}

}  // namespace

void InstallSignalHandling() { SetConsoleCtrlHandler(Handle, TRUE); }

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
