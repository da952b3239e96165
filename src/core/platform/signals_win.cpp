// Ctrl-C, Ctrl-Break and closing the console on Windows. The system calls
// the handler on a thread of its own. Console events reach every process
// attached to the console, a running child included, so a child is not sent
// anything for Ctrl-C or Ctrl-Break: the run waits for it to end and then
// unwinds. Closing the window (or logging off) leaves a few seconds before
// the system ends the process: the child and what it started are ended at
// once, and the handler holds the system off while the run unwinds.
#include <signal.h>

#include "core/platform/signals.hpp"
#include "core/platform/teardown.hpp"
#include "core/platform/windows_util.hpp"

namespace mivra::core::platform {
namespace {

// The numbers the C runtime gives these events; the close of the console
// is counted as a hang-up, as on other systems.
constexpr int kHangUp = 1;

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

BOOL WINAPI Handle(DWORD event) {
  const int sig = SignalOf(event);
  const bool closing = sig == kHangUp;
  teardown::HandleInterrupt(sig, [&](ChildId child) {
    if (closing) win::StopChild(child, static_cast<UINT>(InterruptedExitStatus(sig)));
  });
  // Holds the system's ending of the process off until the run has ended
  // itself (the main thread's exit ends this thread too).
  if (closing) {
    while (true) Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void InstallSignalHandling() { SetConsoleCtrlHandler(Handle, TRUE); }

namespace teardown {

void ExitWithLine(std::string_view line, int status) {
  DWORD written = 0;
  ::WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace teardown
}  // namespace mivra::core::platform
