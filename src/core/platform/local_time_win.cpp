/*
 * Breaks a time down in the local zone through localtime_s, which fills the caller's own struct
 * rather than a shared one.
 */
#include "core/platform/local_time.hpp"

namespace mivra::core::platform {

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

}  // namespace mivra::core::platform
