// The local test server: answers change as soon as the C++ side republishes
// the route table, even when the table keeps its size and is rewritten within
// the same tick of the file clock.

#include "sample_service/https_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/http/download.hpp"
#include "support/test_support.hpp"

namespace mivra::test {
namespace {

TestServer::Route Answer(int status, std::string body) {
  TestServer::Route route;
  route.status = status;
  route.body = std::move(body);
  return route;
}

TEST(TestServerRoutes, ARepublishedTableIsServedAtOnce) {
  TestServer server(/*tls=*/false);
  const std::string url = server.BaseUrl() + "/answer";
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Same length every time; every third round publishes twice between requests.
    if (i % 3 == 0) server.SetRoute("/answer", Answer(200, "skipped"));
    const std::string body = fmt::format("answer {:02}", i);
    server.SetRoute("/answer", Answer(200, body));
    auto got = core::http::FetchContent(url);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, body);
  }
  server.RequireAuthorization("Basic eDp5", Answer(401, "who are you"));
  auto refused = core::http::FetchContent(url);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "unexpected status code: 401 Unauthorized");
  EXPECT_EQ(server.Requests().size(), 13u);
}

}  // namespace
}  // namespace mivra::test
