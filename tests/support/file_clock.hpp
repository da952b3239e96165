#pragma once
// File times come from a clock that advances in steps of a few milliseconds,
// so two changes close together can get the same time. Tests that need a
// change to show in a file's times wait for the next step first.

#include <cstdint>
#include <string>

namespace mivra::test {

// Waits until a file written now in `dir` gets a status-change time later than
// `since_ns` (nanoseconds since 1970). False when the clock did not advance
// within a second.
bool WaitForFileClockToPass(const std::string& dir, int64_t since_ns);

}  // namespace mivra::test
