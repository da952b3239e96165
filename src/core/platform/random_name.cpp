/*
 * Builds random text one independent draw at a time from a generator each thread seeds once for
 * itself, so concurrent calls need no lock.
 */
#include "core/platform/random_name.hpp"

#include <random>

namespace mivra::core::platform {

std::string RandomName(size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 = 35, the index of '9'.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) out.push_back(kAlphabet[pick(engine)]);
  return out;
}

}  // namespace mivra::core::platform
