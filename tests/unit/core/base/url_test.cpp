/*
 * Pins down how ParseURL cuts a link into its parts and which message it gives for a link it
 * refuses. Both tests walk a table in one loop and stream the link into each check, so a failure
 * names its row.
 */
#include "core/base/url.hpp"

#include <gtest/gtest.h>

namespace mivra::core::base {
namespace {

TEST(ParseURL, SplitsTheParts) {
  struct Case {
    std::string link, scheme, host, hostname, path, query, fragment;
  };
  // The scheme comes back in lower case while the host keeps its case, user info is left out of
  // the host, and the path is percent-decoded but the query is not: "/a%20b/c" gives "/a b/c",
  // while "y=%41" stays raw. A text without a scheme is all path.
  const std::vector<Case> cases = {
      {"https://game.example.com/open", "https", "game.example.com", "game.example.com", "/open",
       "", ""},
      {"HTTPS://Game.Example.com", "https", "Game.Example.com", "Game.Example.com", "", "", ""},
      {"https://127.0.0.1:8443/a%20b/c?x=1&y=%41#frag", "https", "127.0.0.1:8443", "127.0.0.1",
       "/a b/c", "x=1&y=%41", "frag"},
      {"https://user:pw@host.example/p", "https", "host.example", "host.example", "/p", "", ""},
      {"http://[::1]:80/x", "http", "[::1]:80", "[::1]", "/x", "", ""},
      {"myapp://deep.link/a/../b", "myapp", "deep.link", "deep.link", "/a/../b", "", ""},
      {"game.example.com/open", "", "", "", "game.example.com/open", "", ""},
      {"mailto:someone@example.com", "mailto", "", "", "someone@example.com", "", ""},
      {"https:///path", "https", "", "", "/path", "", ""},
  };
  for (const auto& c : cases) {
    auto url = ParseURL(c.link);
    ASSERT_TRUE(url.ok()) << c.link << ": " << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme) << c.link;
    EXPECT_EQ(url->host, c.host) << c.link;
    EXPECT_EQ(url->hostname, c.hostname) << c.link;
    EXPECT_EQ(url->path, c.path) << c.link;
    EXPECT_EQ(url->raw_query, c.query) << c.link;
    EXPECT_EQ(url->fragment, c.fragment) << c.link;
  }
}

TEST(ParseURL, RefusesMalformedLinks) {
  // An escape cut short by the end of the link is quoted as far as it goes, so "a%4" reports "%4".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"://host/x", "missing protocol scheme"},
      {"https://host/a%zz", "invalid URL escape \"%zz\""},
      {"https://host/a%4", "invalid URL escape \"%4\""},
      {"https://ho st/", "invalid character \" \" in host name"},
      {"https://host:80x/", "invalid port \":80x\" after host"},
      {"https://[::1/", "missing ']' in host"},
      {"https://host/\n", "invalid control character in URL"},
      {"a b:c", "first path segment in URL cannot contain colon"},
  };
  for (const auto& [link, message] : cases) {
    auto url = ParseURL(link);
    ASSERT_FALSE(url.ok()) << link;
    EXPECT_EQ(url.error().Message(), message) << link;
  }
}

}  // namespace
}  // namespace mivra::core::base
