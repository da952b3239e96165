#include "core/platform/teardown.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/platform/files.hpp"
#include "core/platform/signals.hpp"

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

}  // namespace teardown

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
