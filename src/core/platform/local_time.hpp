#pragma once
// The wall-clock time in the machine's time zone.

#include <ctime>

namespace mivra::core::platform {

// `time` broken down in the local time zone (thread-safe, unlike std::localtime).
std::tm LocalTime(std::time_t time);

}  // namespace mivra::core::platform
