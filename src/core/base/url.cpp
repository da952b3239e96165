/*
 * Splits a URL reference into its parts and converts text to and from percent escapes. ParseURL
 * peels the text from the outside in: fragment, query, scheme, authority, and what remains is the
 * path. Each step shortens the same view, so the order of the steps decides which delimiter
 * counts. Only the path is decoded; ParseAuthority checks the host and port but stores them as
 * written. The first failure ends the parse, and the partly filled URL is dropped.
 */
#include "core/base/url.hpp"

#include "core/base/strings.hpp"

namespace mivra::core::base {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that IsHex accepts; anything else falls into the last branch and gives a
// meaningless number.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// unreserved / sub-delims / "%" of RFC 3986's reg-name.
bool IsRegNameChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Quotes at most the "%" and the two bytes after it, so the message stays short however long the
// text is.
Error EscapeError(std::string_view text) {
  return Errorf("invalid URL escape {}", Quote(text.substr(0, 3)));
}

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // The length test comes first so that the two digits can be read: "%4" has size 2 and fails at
    // i = 0, while "%41" has size 3 and passes.
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return EscapeError(text.substr(i));
    }
    // For "%C3" this is 12 * 16 + 3 = 195, one raw byte; the result need not be valid UTF-8.
    out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

// Applies the same rule as Unescape without decoding, since the host name is kept as written.
Status CheckEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return EscapeError(text.substr(i));
    }
  }
  return Ok();
}

Status ParseAuthority(std::string_view authority, URL& url) {
  std::string_view host = authority;
  // The last "@" ends the user information, so "a@b@host" gives userinfo "a@b" and host "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    host = authority.substr(at + 1);
  }
  std::string_view name = host;
  std::string_view port;
  // A bracketed host holds colons of its own, so the port is looked for only after the "]".
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Errorf("invalid port {} after host", Quote(rest));
      port = rest.substr(1);
    }
    // The name includes both brackets, hence at least two characters, and the subtraction cannot
    // wrap around.
    for (char c : name.substr(1, name.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.' && !IsRegNameChar(c)) {
        return Errorf("invalid character {} in host name", Quote(std::string(1, c)));
      }
    }
  } else {
    // Splits at the last colon. With "a:b:80" the name becomes "a:b", whose colon the character
    // check below then refuses.
    if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
    for (char c : name) {
      if (!IsRegNameChar(c))
        return Errorf("invalid character {} in host name", Quote(std::string(1, c)));
    }
    // IsRegNameChar lets "%" through on its own, so the two digits after it are checked here.
    TRY(CheckEscapes(name));
  }
  // An empty port passes: "host:" gives hostname "host", port "" and host "host:".
  for (char c : port) {
    if (!IsDigit(c))
      return Errorf("invalid port {} after host", Quote(std::string(":") + std::string(port)));
  }
  url.host = std::string(host);
  url.hostname = std::string(name);
  url.port = std::string(port);
  return Ok();
}

}  // namespace

Result<URL> ParseURL(std::string_view raw) {
  for (char c : raw) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as controls.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Error("invalid control character in URL");
  }
  URL url;
  std::string_view rest = raw;
  // The fragment goes first because it may hold "?": "a#b?c" has fragment "b?c" and no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      url.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    // Reached at the first character that cannot continue a scheme. With "a/b:c" the scan stops at
    // "/", so the later colon starts no scheme.
    break;
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    TRY(ParseAuthority(rest.substr(0, slash), url));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (url.scheme.empty()) {
    // Catches text such as "1a:b", where the leading digit rules out a scheme but the colon would
    // make the path look as if it had one.
    const std::string_view first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  // Decoding comes after all splitting, so an escaped delimiter stays data: "a%3Fb" becomes the
  // path "a?b" with no query.
  TRY_ASSIGN(url.path, Unescape(rest));
  return url;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(c);
      continue;
    }
    // The unsigned value keeps both table indexes within 0 to 15: "/" is 0x2F, so digits 2 and 15
    // give "%2F".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

Result<std::string> PercentDecode(std::string_view text) { return Unescape(text); }

}  // namespace mivra::core::base
