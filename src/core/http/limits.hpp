#pragma once
// The limits every HTTP(S) transfer runs under, so that a stalled or
// misbehaving server ends a run with one clear error instead of hanging it or
// filling memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::http {

// Whole seconds a connection attempt (TCP and TLS) may take; seconds a
// transfer may receive less than one byte a second; and seconds a request to
// the build service's API may take in all, from the connection to the last
// byte of the answer (downloads have no such deadline: a big file over a
// slow but live link still finishes). Environment variables change them.
inline constexpr std::string_view kConnectTimeoutVariable = "MIVRA_CONNECT_TIMEOUT";
inline constexpr std::string_view kIdleTimeoutVariable = "MIVRA_IDLE_TIMEOUT";
inline constexpr std::string_view kRequestTimeoutVariable = "MIVRA_REQUEST_TIMEOUT";
inline constexpr long kDefaultConnectTimeoutSeconds = 30;
inline constexpr long kDefaultIdleTimeoutSeconds = 60;
inline constexpr long kDefaultRequestTimeoutSeconds = 300;
inline constexpr long kMaxTimeoutSeconds = 86400;

struct TimeLimits {
  long connect_seconds = kDefaultConnectTimeoutSeconds;
  long idle_seconds = kDefaultIdleTimeoutSeconds;
  long request_seconds = kDefaultRequestTimeoutSeconds;  // requests with a deadline only
};

// The limits in force: the defaults, or the environment's values. A value
// that is not a whole number of seconds from 1 to 86400 is an error naming
// the variable.
Result<TimeLimits> TimeLimitsFromEnvironment();

// The largest body accepted from the build service, an asset links file or
// an icon. Answers are checked as they arrive, so memory never grows past it.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{64} << 20;

// The largest header of any answer, all its lines together (libcurl's own
// limit for one line is the same).
inline constexpr uint64_t kMaxHeaderBytes = uint64_t{100} << 10;

// "64 MiB", "1 KiB", "300 bytes".
std::string FormatByteSize(uint64_t bytes);

// How much of a service's own text (an error message, a code) an error line
// shows.
inline constexpr size_t kMaxShownTextBytes = 1024;

// `text` when it fits in `max` bytes; otherwise its first bytes (cut at a
// character boundary) followed by " ... [cut: N bytes in all]".
std::string CutForDisplay(std::string_view text, size_t max = kMaxShownTextBytes);

}  // namespace mivra::core::http
