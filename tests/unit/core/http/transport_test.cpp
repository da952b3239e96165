// The checks every transport is held to, whatever moves the bytes: shown
// here with the in-process transport of the tests (limits_test.cpp shows the
// real one against the local HTTPS test service).

#include "core/http/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http/client.hpp"
#include "core/http/download.hpp"
#include "core/platform/temp_files.hpp"
#include "support/fake_web.hpp"
#include "support/scoped_env.hpp"

namespace mivra::core::http {
namespace {

using ::testing::StartsWith;
using Route = test::FakeWeb::Route;

// 1 << 20 is 1048576 bytes, held in 64 bits so that limits, counts and streamed totals in these
// tests compare without narrowing.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Describes a body by rule instead of holding it in memory: `count` repeats of "x", with empty
// text before and after. The tests pass -1 for a body that does not end, and set `announce` both
// ways so that the limit is checked in either mode.
Route Generated(long long count, bool announce, int status = 200) {
  Route route;
  route.status = status;
  route.generated = sample_service::GeneratedBody{"", "x", count, "", announce, 0};
  return route;
}

// Members are built in the order they are declared: the environment is cleared first, then the
// fake web starts, then a transport is made from it. Destruction runs backwards, so the transport
// goes before the web it talks to. Keep this order when adding members.
class TransportTest : public ::testing::Test {
 protected:
  // A limit of 0 means no limit. Without a sink the body is collected in the response; with one,
  // the chunks go to the sink and the response's body stays empty.
  Result<Response> Get(const std::string& path, uint64_t limit, BodySink sink = nullptr) {
    Request request;
    request.url = web_.BaseUrl() + path;
    request.max_body_bytes = limit;
    request.sink = std::move(sink);
    return connection_->Get(request);
  }

  // nullopt unsets a variable, so limits set in the shell that runs the tests cannot change the
  // defaults these tests expect.
  test::ScopedEnv env_{
      std::map<std::string, std::optional<std::string>>{{"MIVRA_CONNECT_TIMEOUT", std::nullopt},
                                                        {"MIVRA_IDLE_TIMEOUT", std::nullopt},
                                                        {"MIVRA_REQUEST_TIMEOUT", std::nullopt}}};
  test::FakeWeb web_;
  // Connector() gives a factory and the second call makes the transport. Tests that build a client
  // pass the factory itself, and its requests land in the same web_.Requests() list.
  std::unique_ptr<Transport> connection_ = web_.Connector()();
};

TEST_F(TransportTest, BodiesPastTheLimitAreRefusedWhateverTheTransport) {
  // The first two routes sit on either side of the edge: exactly 1048576 bytes must pass and
  // 1048577 must fail. The error page shows that a 500 with an oversized body gives the size error
  // too, not a response with status 500.
  web_.SetRoutes({{"/fits", Generated(kMiB, true)},
                  {"/over", Generated(kMiB + 1, false)},
                  {"/endless", Generated(-1, false)},
                  {"/error-page", Generated(kMiB + 1, true, 500)}});
  auto fits = Get("/fits", kMiB);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits->body, std::string(kMiB, 'x'));
  for (const std::string path : {"/over", "/endless", "/error-page"}) {
    auto response = Get(path, kMiB);
    ASSERT_FALSE(response.ok()) << path;
    EXPECT_EQ(response.error().Message(),
              "Get \"" + web_.BaseUrl() + path + "\": the answer is larger than 1 MiB");
  }
  // A sink never gets more than the limit; without a limit it gets it all.
  uint64_t streamed = 0;
  const BodySink count = [&](std::string_view chunk) -> Status {
    streamed += chunk.size();
    return Ok();
  };
  // The endless body can only end through the limit. Chunk sizes are up to the transport, so the
  // sink may have had anything from 0 to 1000 bytes by then.
  ASSERT_FALSE(Get("/endless", 1000, count).ok());
  EXPECT_LE(streamed, 1000u);
  // The sink captured the counter by reference, so it has to be reset before the same sink is used
  // again.
  streamed = 0;
  auto unlimited = Get("/over", 0, count);
  ASSERT_TRUE(unlimited.ok());
  EXPECT_EQ(streamed, kMiB + 1);
  EXPECT_EQ(unlimited->body, "");  // it went to the sink
}

// The sink's own error comes back word for word, without the `Get "url":` prefix that the size
// error carries, so callers can tell what went wrong on their side.
TEST_F(TransportTest, ASinkErrorEndsTheTransferWithThatError) {
  web_.SetRoute("/x", Generated(kMiB, true));
  int calls = 0;
  auto response = Get("/x", 0, [&](std::string_view) -> Status {
    ++calls;
    return Error("disk full");
  });
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(TransportTest, TimeLimitsComeFromTheEnvironmentAndNonsenseSendsNothing) {
  web_.SetRoute("/x", Route{});
  {
    // connection_ was made while these variables were unset, yet the request must carry 7, 9 and
    // 11: the limits are read for each request, not once when the transport is made.
    test::ScopedEnv limits(
        std::map<std::string, std::optional<std::string>>{{"MIVRA_CONNECT_TIMEOUT", "7"},
                                                          {"MIVRA_IDLE_TIMEOUT", "9"},
                                                          {"MIVRA_REQUEST_TIMEOUT", "11"}});
    ASSERT_TRUE(Get("/x", 0).ok());
  }
  // The inner scope has ended and the variables are unset again, so the same connection must fall
  // back to the defaults.
  ASSERT_TRUE(Get("/x", 0).ok());
  const auto requests = web_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["connect_seconds"], 7);
  EXPECT_EQ(requests[0]["idle_seconds"], 9);
  EXPECT_EQ(requests[0]["request_seconds"], 11);
  EXPECT_EQ(requests[1]["connect_seconds"], kDefaultConnectTimeoutSeconds);
  EXPECT_EQ(requests[1]["idle_seconds"], kDefaultIdleTimeoutSeconds);
  EXPECT_EQ(requests[1]["request_seconds"], kDefaultRequestTimeoutSeconds);

  test::ScopedEnv bad(
      std::map<std::string, std::optional<std::string>>{{"MIVRA_IDLE_TIMEOUT", "soon"}});
  auto response = Get("/x", 0);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(),
            "invalid MIVRA_IDLE_TIMEOUT \"soon\": expected whole seconds from 1 to 86400");
  // The count is still 2: the bad value was refused before anything reached the server.
  EXPECT_EQ(web_.Requests().size(), 2u);
}

// The build service's API has a deadline per request; downloads (icons,
// asset links, sentry-cli) keep only the idle limit.
TEST_F(TransportTest, OnlyServiceRequestsHaveADeadline) {
  Route answer;
  answer.body = "{}";
  web_.SetRoute("*", answer);
  auto client = NewClient({WithUsername("1001"), WithPassword("k"), WithEndpoint(web_.BaseUrl())},
                          web_.Connector());
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->ListParameters("a").ok());
  ASSERT_TRUE(FetchContent(*connection_, web_.BaseUrl() + "/links").ok());
  auto dir = platform::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(
      DownloadFile(*connection_, dir->path() + "/icon.png", web_.BaseUrl() + "/icon.png").ok());
  // The requests are listed in the order they were sent: the client's ListParameters, then
  // FetchContent, then DownloadFile. Only the first may carry a deadline, even though the last two
  // share a connection made by the same connector.
  std::vector<bool> deadlines;
  for (const auto& r : web_.Requests()) deadlines.push_back(r["deadline"]);
  EXPECT_EQ(deadlines, (std::vector<bool>{true, false, false}));
}

TEST_F(TransportTest, StatusTextGetsTheStandardReasonWhenTheServerGivesNone) {
  // A reason sent by the server wins over the standard one, as "404 Nowhere" shows. 299 has no
  // standard reason, so the text is the bare number with no space after it.
  const struct {
    int status;
    std::string reason, want;
  } cases[] = {
      {200, "", "200 OK"},
      {404, "", "404 Not Found"},
      {404, "Nowhere", "404 Nowhere"},
      {299, "", "299"},
  };
  for (const auto& c : cases) {
    Route route;
    route.status = c.status;
    route.reason = c.reason;
    web_.SetRoute("/s", route);
    auto response = Get("/s", 0);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->status_text, c.want);
  }
}

TEST_F(TransportTest, ServiceMessagesAreCutInTheErrorLine) {
  // A 500 whose JSON message is 5 MiB long: the line shows its first KiB.
  Route big_message;
  big_message.status = 500;
  // 5 << 20 repeats of "m" between the two JSON pieces give a valid document, so this answer takes
  // the path of a parsed service error.
  big_message.generated = sample_service::GeneratedBody{
      R"({"error":"boom","message":")", "m", 5 << 20, R"("})", true, 0};
  Route big_page;
  big_page.status = 502;
  // This body is not JSON, so it takes the other path, where parsing the error answer fails as
  // well.
  big_page.generated = sample_service::GeneratedBody{"<html>", "p", 5 << 20, "</html>", true, 0};
  web_.SetRoutes(
      {{"/v1/build/theme?distro=x", big_message}, {"/v1/build/theme?distro=y", big_page}});
  auto client = NewClient({WithUsername("1001"), WithPassword("k"), WithEndpoint(web_.BaseUrl())},
                          web_.Connector());
  ASSERT_TRUE(client.ok());

  auto theme = client->GetDistroTheme("x");
  ASSERT_FALSE(theme.ok());
  // 1024 of the 5242880 message bytes are shown, followed by the full count. The answer has no
  // trace ID, so the line ends after "TraceId: ".
  EXPECT_EQ(theme.error().Message(), "ErrorCode: boom, Message: " + std::string(1024, 'm') +
                                         " ... [cut: 5242880 bytes in all], TraceId: ");
  // The whole message stays testable on the error's detail.
  ASSERT_NE(theme.error().As<ErrorResponse>(), nullptr);
  EXPECT_EQ(theme.error().As<ErrorResponse>()->Message.size(), 5u << 20);

  auto page = client->GetDistroTheme("y");
  ASSERT_FALSE(page.ok());
  EXPECT_THAT(page.error().Message(),
              StartsWith("failed to parse ErrorResponse, url = " + web_.BaseUrl() +
                         "/v1/build/theme?distro=y, status_code = 502, cause = invalid JSON: "));
  // The bound leaves room for the URL and the parser's reason, but not for the 5 MiB page.
  EXPECT_LT(page.error().Message().size(), 2048u);
}

}  // namespace
}  // namespace mivra::core::http
