#pragma once
// Small text helpers shared by every module.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivra::core::base {

// A double-quoted text with backslash escapes, the way "%q" prints it:
// \" \\ \n \r \t and friends, other control and invalid bytes as \x.., and
// non-printable code points as \u.... Printable UTF-8 stays as it is.
std::string Quote(std::string_view text);

// `text` with its control characters escaped as Quote escapes them (\n, \x1b,
// \u009b, and invalid bytes as \x..), so that printing it cannot move the
// cursor or change the terminal; everything else stays as it is.
std::string EscapeControl(std::string_view text);

// One character of UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
  uint32_t CodePoint = 0;
  size_t Length = 0;  // 0 when the byte starts no valid sequence
};

// Decodes the UTF-8 sequence that starts at text[i] (i < text.size()).
// Overlong forms, surrogates, code points beyond U+10FFFF and sequences cut
// short are not valid: {0, 0}.
Utf8Char DecodeUtf8(std::string_view text, size_t i);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(std::string_view text);

std::string_view TrimSpace(std::string_view text);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// The argument list of a child process as printed before it runs:
// "[" items joined by single spaces "]".
std::string BracketedArgs(const std::vector<std::string>& items);

}  // namespace mivra::core::base
