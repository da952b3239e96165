/*
 * Rewrites a probe file in the given folder until its status-change time is strictly later than
 * the given one, sleeping a millisecond between at most 1000 tries, then removes the probe.
 */
#include "support/file_clock.hpp"

#include <unistd.h>

#include <filesystem>

#include "core/platform/file_identity.hpp"
#include "support/test_support.hpp"

namespace mivra::test {

bool WaitForFileClockToPass(const std::string& dir, int64_t since_ns) {
  const std::string probe = dir + "/.file-clock-probe";
  bool passed = false;
  for (int i = 0; i < 1000 && !passed; ++i) {
    WriteFileOrDie(probe, "x");
    const auto now = core::platform::GetFileIdentity(probe);
    passed = now && now->changed_ns > since_ns;
    if (!passed) usleep(1000);
  }
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return passed;
}

}  // namespace mivra::test
