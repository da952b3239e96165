/*
 * Turns termination signals into either a forwarded signal or a cleanup and exit, all on one
 * watcher thread. The atomics carry the signal and the child's pid between that thread and
 * RunProcess; the mutex guards the registered paths.
 */
#include "core/utils/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace mivra::core::utils {
namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_child{0};
std::mutex g_mutex;
std::map<int, std::string> g_paths;  // guarded by g_mutex
int g_next_id = 0;                   // guarded by g_mutex

void Watch(sigset_t set) {
  while (true) {
    siginfo_t info{};
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;
    // Stored before the child is signalled, so RunProcess finds it set once that child has ended.
    g_signal.store(sig);
    const int child = g_child.load();
    if (child > 0) {
      // Ctrl-C from a terminal reaches the whole foreground process group,
      // the child included; only signals sent to us alone are passed on.
      if (info.si_code != SI_KERNEL) kill(child, sig);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (const auto& [id, path] : g_paths) {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, so the remaining paths still get
        // their turn.
        std::filesystem::remove_all(path, ec);
      }
    }
    static const char kLine[] = "Error: interrupted\n";
    (void)!write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
    _exit(InterruptedExitStatus(sig));
  }
}

}  // namespace

void InstallSignalHandling() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // sigwaitinfo needs these signals blocked, and threads started later inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch, set).detach();
}

int InterruptSignal() { return g_signal.load(); }

int InterruptedExitStatus(int signal) { return 128 + signal; }

CleanupRegistration::CleanupRegistration(std::string path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Keyed by id, so two registrations of one path are forgotten separately.
  id_ = ++g_next_id;
  g_paths.emplace(id_, std::move(path));
}

CleanupRegistration::~CleanupRegistration() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_paths.erase(id_);
}

void SetRunningChild(int pid) { g_child.store(pid); }

}  // namespace mivra::core::utils
