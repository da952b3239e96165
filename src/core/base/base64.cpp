/*
 * Turns bytes into base64 text and back, three bytes to four characters. Both directions rest on
 * kAlphabet: the encoder indexes it, and the decoder uses the reverse table built from it at
 * compile time.
 */
#include "core/base/base64.hpp"

#include <array>
#include <cstdint>

namespace mivra::core::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet keep -1, which the decoder takes as illegal; the size of 256
// lets any byte be an index.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kValues = MakeTable();

Error Illegal(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(data[i]) << 16) |
                       (static_cast<uint8_t>(data[i + 1]) << 8) | static_cast<uint8_t>(data[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits. A lone "M" (0x4D) gives
    // the values 19 and 16, so "TQ==".
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;     // the values of the current group, 6 bits each
  int filled = 0;         // characters of the current group, fill included
  int padding = 0;        // "=" seen in the current group
  bool finished = false;  // a filled group ended the data
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // Only line breaks may follow a padded group: "TQ==TQ==" fails at byte 4.
    if (finished) return Illegal(i);
    if (c == '=') {
      // A group needs two characters to yield one byte, so "=" can't come earlier.
      if (filled < 2) return Illegal(i);
      ++padding;
    } else {
      const int8_t v = kValues[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return Illegal(i);
      // The shift is 18, 12, 6, then 0 as the group fills.
      group |= static_cast<uint32_t>(v) << (6 * (3 - filled));
    }
    if (++filled < 4) continue;
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
    finished = padding > 0;
    group = 0;
    filled = 0;
    padding = 0;
  }
  // Input ended inside a group; "TWF" fails at byte 3.
  if (filled != 0) return Illegal(text.size());
  return out;
}

}  // namespace mivra::core::base
