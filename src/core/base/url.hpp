#pragma once
// Parsing of URL references (RFC 3986): scheme, authority, path, query and
// fragment.

#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace mivra::core::base {

struct URL {
  std::string scheme;     // lower case; empty for a relative reference
  std::string userinfo;   // as written, before "@"
  std::string host;       // host name with ":port" when one is given, as written
  std::string hostname;   // host without the port (IPv6 keeps its brackets)
  std::string port;       // digits, possibly empty
  std::string path;       // percent-decoded
  std::string raw_query;  // after "?", as written
  std::string fragment;   // after "#", as written
};

// Parses a URL or relative reference. Fails on control characters, a scheme
// that is empty or not made of letters, digits, "+", "-" and ".", a bad host
// or port, a relative reference whose first segment holds ":", and malformed
// percent escapes in the path.
Result<URL> ParseURL(std::string_view raw);

// `text` as one query value or one path segment of a URL (RFC 3986): letters,
// digits and "-._~" stay as they are; every other byte is written as "%" and
// two upper-case hexadecimal digits ("a b&c" -> "a%20b%26c", "é" -> "%C3%A9").
std::string PercentEncode(std::string_view text);

// The bytes `text` stands for, each "%" and two hexadecimal digits read as
// one byte ("+" stays "+"). Fails on a "%" without two hexadecimal digits.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace mivra::core::base
