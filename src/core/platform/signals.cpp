// The interruption state and the teardown, the same on every system; each
// system's watcher (signals_posix.cpp, signals_win.cpp) only receives the
// signal and passes it to a running child.
#include "core/platform/signals.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/platform/files.hpp"
#include "core/platform/teardown.hpp"

namespace mivra::core::platform {
namespace {

// Taken by every file-system change, and by the teardown for good. A change
// may contain others (creating a file and registering it, say).
std::recursive_mutex g_change;
std::atomic<bool> g_tearing_down{false};
thread_local int t_change_depth = 0;

std::mutex g_registry_mutex;
std::map<std::uint64_t, std::string> g_registry;  // guarded by g_registry_mutex
std::uint64_t g_next_id = 0;                      // guarded by g_registry_mutex

std::atomic<int> g_signal{0};

// Guards the running child: the watcher passes a signal on, or decides to
// end the run, while holding it, so no child starts or is reaped meanwhile.
std::mutex g_child_mutex;
ChildId g_child = 0;       // guarded by g_child_mutex; 0: none
bool g_unwinding = false;  // guarded by g_child_mutex: a child got the first signal

}  // namespace

namespace teardown {

// Once a teardown has begun, the process ends from the watcher: the thread
// that would change the file system waits for that.
void WaitForTheEnd() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

FileSystemChange::FileSystemChange() {
  // An inner change goes on, since the teardown waits for the outer one.
  if (t_change_depth == 0 && g_tearing_down.load()) WaitForTheEnd();
  g_change.lock();
  ++t_change_depth;
}

FileSystemChange::~FileSystemChange() {
  --t_change_depth;
  g_change.unlock();
  // A teardown that waited for this change ends the run: going on here would
  // let the run report its own outcome as well.
  if (t_change_depth == 0 && g_tearing_down.load()) WaitForTheEnd();
}

bool RemoveTree(const std::string& path) {
  // A removal stops at the first entry it cannot remove; a second pass
  // catches one that changed under the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (RemoveAll(path).ok()) return true;
  }
  const auto left = GetLinkInfo(path);
  return !left.ok() && left.error().IsNotFound();
}

void TearDown() {
  g_tearing_down.store(true);
  g_change.lock();  // never unlocked: the process is about to end
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  for (const auto& [id, path] : g_registry) RemoveTree(path);
}

void HandleInterrupt(int signal, const std::function<void(ChildId)>& pass_on) {
  std::unique_lock<std::mutex> lock(g_child_mutex);
  int expected = 0;
  g_signal.compare_exchange_strong(expected, signal);
  if (g_child != 0) {
    pass_on(g_child);
    g_unwinding = true;
    return;
  }
  // The run is already on its way out with the first signal's status, and
  // its owners are removing what they made: let them finish.
  if (g_unwinding) return;

  // Still holding the child lock: no child starts from here on.
  lock.release();
  TearDown();
  ExitWithLine("Error: interrupted\n", InterruptedExitStatus(g_signal.load()));
}

}  // namespace teardown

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

CleanupRegistration::CleanupRegistration(std::string path) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  id_ = ++g_next_id;
  g_registry.emplace(id_, std::move(path));
}

CleanupRegistration::~CleanupRegistration() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.erase(id_);
}

void CleanupRegistration::RemoveNow() {
  teardown::FileSystemChange change;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    const auto it = g_registry.find(id_);
    if (it == g_registry.end()) return;
    path = it->second;
  }
  teardown::RemoveTree(path);
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.erase(id_);
}

}  // namespace mivra::core::platform
