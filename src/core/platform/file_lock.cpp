#include "core/platform/file_lock.hpp"

#include <fmt/format.h>

namespace mivra::core::platform {

std::string DescribeWait(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000) return fmt::format("{} ms", ms);
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{:g} s", static_cast<double>(ms) / 1000.0);
}

}  // namespace mivra::core::platform
