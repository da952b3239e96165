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

}  // namespace mivra::core::base
