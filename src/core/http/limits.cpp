/*
 * Turns environment variables into the time limits, giving up at the first bad value, and words
 * byte sizes and long texts for error messages.
 */
#include "core/http/limits.hpp"

#include <fmt/format.h>

#include "core/base/strings.hpp"
#include "core/platform/env.hpp"

namespace mivra::core::http {
namespace {

Result<long> SecondsFromEnvironment(std::string_view name, long fallback) {
  const auto raw = platform::GetEnv(std::string(name));
  if (!raw || raw->empty()) return fallback;
  const std::string_view text(*raw);
  long value = 0;
  // Six digits hold the largest value allowed, 86400, and keep the sum at 999999 or less, so it
  // cannot overflow a long. Padding counts too: 0000060 is refused.
  bool valid = text.size() <= 6;
  for (const char c : text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + (c - '0');
  }
  if (!valid || value < 1 || value > kMaxTimeoutSeconds) {
    return Errorf("invalid {} {}: expected whole seconds from 1 to {}", name, base::Quote(text),
                  kMaxTimeoutSeconds);
  }
  return value;
}

}  // namespace

Result<TimeLimits> TimeLimitsFromEnvironment() {
  TimeLimits limits;
  TRY_ASSIGN(limits.connect_seconds,
             SecondsFromEnvironment(kConnectTimeoutVariable, kDefaultConnectTimeoutSeconds));
  TRY_ASSIGN(limits.idle_seconds,
             SecondsFromEnvironment(kIdleTimeoutVariable, kDefaultIdleTimeoutSeconds));
  TRY_ASSIGN(limits.request_seconds,
             SecondsFromEnvironment(kRequestTimeoutVariable, kDefaultRequestTimeoutSeconds));
  return limits;
}

std::string FormatByteSize(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB * 1024;
  // Only exact multiples take a larger unit, so nothing is rounded: 102400 gives "100 KiB", but
  // 1536 gives "1536 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

std::string CutForDisplay(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // The byte at max is the first one dropped. With max 4 and a three-byte character at bytes 3 to
  // 5, the cut moves back to 3.
  size_t end = max;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{} ... [cut: {} bytes in all]", text.substr(0, end), text.size());
}

}  // namespace mivra::core::http
