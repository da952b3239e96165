#pragma once
// Inside the platform layer: random text for names that must be new.

#include <string>

namespace mivra::core::platform {

// `length` random characters from [a-z0-9].
std::string RandomName(size_t length);

}  // namespace mivra::core::platform
