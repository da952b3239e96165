#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>
#include <vector>

namespace mivra::core::utils {

// A double-quoted text with backslash escapes, the way "%q" prints it:
// \" \\ \n \r \t and friends, other control and invalid bytes as \x.., and
// non-printable code points as \u.... Printable UTF-8 stays as it is.
std::string Quote(std::string_view text);

// `text` with its control characters escaped as Quote escapes them (\n, \x1b,
// \u009b, and invalid bytes as \x..), so that printing it cannot move the
// cursor or change the terminal; everything else stays as it is.
std::string EscapeControl(std::string_view text);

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

// Whether `name` can be used as one plain path component: not empty, not "."
// or "..", and without "/" or "\".
bool IsPlainPathComponent(std::string_view name);

}  // namespace mivra::core::utils
