// The parts of console.hpp that are the same on every system.
#include "core/platform/console.hpp"

#include "core/base/strings.hpp"

namespace mivra::core::platform {
namespace {

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = base::DecodeUtf8(text, i).Length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

Result<std::string> ReadSecretLine(std::string_view what, std::size_t max_bytes) {
  std::string line;
  bool too_long = false;
  const Status read = console_input::ReadBytes([&](char c) {
    if (c == '\n') return false;
    // One byte more than the limit is kept for a CR before the LF.
    if (line.size() == max_bytes + 1) {
      too_long = true;
      return false;
    }
    line.push_back(c);
    return true;
  });
  if (!read) {
    return Errorf("cannot read the {} from standard input: {}", what, read.error().Message());
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (too_long || line.size() > max_bytes) {
    return Errorf("the {} on standard input is longer than {} bytes", what, max_bytes);
  }
  if (line.empty()) return Errorf("no {} on standard input", what);
  if (IsUtf8(line)) return line;
  // Stored and later sent as it is, the text must be UTF-8.
  if (auto converted = console_input::ToUtf8(line); converted && IsUtf8(*converted)) {
    return *converted;
  }
  return Errorf("the {} on standard input is not UTF-8 text", what);
}

}  // namespace mivra::core::platform
