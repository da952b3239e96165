// Time and size limits of every HTTP(S) transfer, against the local HTTPS
// test service in its misbehaving modes, with the time limits lowered
// through the environment so that the tests stay fast.

#include "core/http/limits.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http/client.hpp"
#include "core/http/download.hpp"
#include "core/http/transfer.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::http {
namespace {

using test::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(TimeLimits, DefaultsAndEnvironment) {
  struct Case {
    // No value means the variable is not set, an empty string that it is set but empty. Both must
    // give the defaults.
    std::optional<std::string> connect, idle;
    long want_connect, want_idle;
    std::string error;  // empty: accepted
    // Placed last and with defaults, so that the rows about the other two limits can leave the
    // request limit out.
    std::optional<std::string> request = std::nullopt;
    long want_request = 300;
  };
  // Both ends of the range, 1 and 86400, are accepted and their neighbours 0 and 86401 refused.
  // The twenty nines do not fit in 64 bits and must be refused, not wrapped round to some valid
  // number. Signs, fractions, units and leading spaces are refused as well.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 30, 60, ""},
      {"", "", 30, 60, ""},
      {"5", "120", 5, 120, ""},
      {"1", "86400", 1, 86400, ""},
      {"0", std::nullopt, 0, 0, "invalid MIVRA_CONNECT_TIMEOUT \"0\""},
      {std::nullopt, "86401", 0, 0, "invalid MIVRA_IDLE_TIMEOUT \"86401\""},
      {"-3", std::nullopt, 0, 0, "invalid MIVRA_CONNECT_TIMEOUT \"-3\""},
      {"2.5", std::nullopt, 0, 0, "invalid MIVRA_CONNECT_TIMEOUT \"2.5\""},
      {std::nullopt, "1m", 0, 0, "invalid MIVRA_IDLE_TIMEOUT \"1m\""},
      {std::nullopt, " 9", 0, 0, "invalid MIVRA_IDLE_TIMEOUT \" 9\""},
      {"99999999999999999999", std::nullopt, 0, 0, "invalid MIVRA_CONNECT_TIMEOUT"},
      {std::nullopt, std::nullopt, 30, 60, "", "", 300},
      {std::nullopt, std::nullopt, 30, 60, "", "20", 20},
      {"5", "7", 5, 7, "", "86400", 86400},
      {std::nullopt, std::nullopt, 0, 0, "invalid MIVRA_REQUEST_TIMEOUT \"0\"", "0"},
      {std::nullopt, std::nullopt, 0, 0, "invalid MIVRA_REQUEST_TIMEOUT \"5m\"", "5m"},
  };
  for (const auto& c : cases) {
    // Sets or clears all three variables in every round, so a value from the surrounding
    // environment or an earlier row cannot change the result.
    test::ScopedEnv env({{"MIVRA_CONNECT_TIMEOUT", c.connect},
                         {"MIVRA_IDLE_TIMEOUT", c.idle},
                         {"MIVRA_REQUEST_TIMEOUT", c.request}});
    auto limits = TimeLimitsFromEnvironment();
    const std::string name =
        c.connect.value_or("-") + "/" + c.idle.value_or("-") + "/" + c.request.value_or("-");
    if (c.error.empty()) {
      ASSERT_TRUE(limits.ok()) << name << ": " << limits.error().Message();
      EXPECT_EQ(limits->connect_seconds, c.want_connect) << name;
      EXPECT_EQ(limits->idle_seconds, c.want_idle) << name;
      EXPECT_EQ(limits->request_seconds, c.want_request) << name;
    } else {
      ASSERT_FALSE(limits.ok()) << name;
      EXPECT_THAT(limits.error().Message(), StartsWith(c.error)) << name;
      EXPECT_THAT(limits.error().Message(), HasSubstr("expected whole seconds from 1 to 86400"));
    }
  }
}

TEST(CutForDisplay, KeepsShortTextsAndMarksCutOnes) {
  EXPECT_EQ(CutForDisplay("short"), "short");
  // Exactly 1024 bytes are kept whole; one byte more brings the cut, and the marker gives the
  // length before cutting.
  EXPECT_EQ(CutForDisplay(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(CutForDisplay(std::string(1025, 'a')),
            std::string(1024, 'a') + " ... [cut: 1025 bytes in all]");
  // A cut never splits a character: "é" is two bytes, the cut falls between them.
  const std::string accented = std::string(1023, 'a') + "\xC3\xA9" + "tail";
  // The text has 1023 + 2 + 4 = 1029 bytes. A cut at 1024 would keep only the first byte of the
  // accented letter, so the cut moves back to 1023.
  EXPECT_EQ(CutForDisplay(accented), std::string(1023, 'a') + " ... [cut: 1029 bytes in all]");
  EXPECT_EQ(FormatByteSize(64 * kMiB), "64 MiB");
  EXPECT_EQ(FormatByteSize(1024), "1 KiB");
  // 1000 bytes do not make a whole KiB, so the size is given in bytes and not rounded.
  EXPECT_EQ(FormatByteSize(1000), "1000 bytes");
}

// A TCP listener that never accepts: the kernel completes the TCP handshake,
// and the TLS handshake then waits forever.
class SilentListener {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
  // backlog lets the kernel complete connections although accept is never called.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class TransferLimits : public test::TempDirTest {
 protected:
  // Goes straight through the session, with no client and so no credentials or request deadline,
  // to test the transfer limits on their own.
  Result<Response> Get(const std::string& path, uint64_t limit = kMaxAnswerBytes) {
    Request request;
    request.url = server_.BaseUrl() + path;
    request.max_body_bytes = limit;
    return session_.Get(request);
  }
  // Includes the quotation marks, because the error messages put the URL in quotes.
  std::string Url(const std::string& path) const { return "\"" + server_.BaseUrl() + path + "\""; }

  // Declared first so that the lowered limits are there before the server and the session are
  // built. The request limit is cleared, so a test that wants a short one sets it itself.
  test::ScopedEnv env_{[] {
    auto env = test::TestServerEnv();
    env["MIVRA_CONNECT_TIMEOUT"] = "1";
    env["MIVRA_IDLE_TIMEOUT"] = "1";
    env["MIVRA_REQUEST_TIMEOUT"] = std::nullopt;
    return env;
  }()};
  TestServer server_;
  Session session_;
};

TEST_F(TransferLimits, StalledServersEndWithOneErrorNamingUrlAndWhatTimedOut) {
  // Two kinds of silence: one route never answers, the other sends headers that promise 1000 bytes
  // and then nothing. Both count as idle time and must give the same message.
  TestServer::Route accept_and_stall;
  accept_and_stall.stall = sample_service::Stall::kAnswer;
  TestServer::Route stall_after_headers;
  stall_after_headers.stall = sample_service::Stall::kBody;
  stall_after_headers.stalled_length = 1000;
  server_.SetRoutes({{"/answer", accept_and_stall}, {"/body", stall_after_headers}});

  for (const std::string path : {"/answer", "/body"}) {
    auto response = Get(path);
    ASSERT_FALSE(response.ok()) << path;
    EXPECT_EQ(response.error().Message(),
              "Get " + Url(path) +
                  ": transfer timed out: nothing received for 1 s (set MIVRA_IDLE_TIMEOUT to "
                  "wait longer)");
  }

  // A server that takes the connection but never finishes the TLS handshake.
  SilentListener silent;
  Request request;
  request.url = silent.Url();
  auto response = session_.Get(request);
  ASSERT_FALSE(response.ok());
  // Waiting for the TLS handshake counts towards the connect limit, so this error names a
  // different variable from the two above.
  EXPECT_EQ(response.error().Message(),
            "Get \"" + silent.Url() +
                "\": connect timed out: no connection within 1 s (set MIVRA_CONNECT_TIMEOUT to "
                "wait longer)");
}

TEST_F(TransferLimits, ASlowButLiveLinkIsNotCutOff) {
  // Ten pieces, one every 0.2 s: twice the idle limit of 1 s in all, and
  // never an idle gap of that length. A download has no deadline: a request
  // deadline of 1 s does not end it.
  test::ScopedEnv deadline(
      std::map<std::string, std::optional<std::string>>{{"MIVRA_REQUEST_TIMEOUT", "1"}});
  TestServer::Route slow;
  slow.generated = sample_service::GeneratedBody{"[", "0,", 10, "1]", true, 0.2};
  server_.SetRoute("/slow", slow);
  auto response = Get("/slow");
  ASSERT_TRUE(response.ok()) << response.error().Message();
  // The opening bracket, ten pieces of "0," and the closing "1]" must all be there, which shows
  // the transfer ran to its end and was not cut short.
  EXPECT_EQ(response->body, "[0,0,0,0,0,0,0,0,0,0,1]");
}

TEST_F(TransferLimits, AServiceAnswerDrippingInEndsAtTheRequestDeadline) {
  // Eight bytes a second, for a minute: never idle, never done.
  test::ScopedEnv deadline(
      std::map<std::string, std::optional<std::string>>{{"MIVRA_REQUEST_TIMEOUT", "2"}});
  TestServer::Route drip;
  // A piece arrives every 0.25 s, well inside the idle limit of 1 s, and 240 of them take 60 s.
  // Only the request deadline of 2 s can end this, and the client applies it where a plain session
  // does not.
  drip.generated = sample_service::GeneratedBody{R"({"distros":[)", "0,", 240, "0]}", true, 0.25};
  server_.SetRoute("/v1/build/distros?platform=android", drip);
  auto client =
      NewClient({WithUsername("1001"), WithPassword("k"), WithEndpoint(server_.BaseUrl())});
  ASSERT_TRUE(client.ok());
  auto distros = client->ListDistros("android");
  ASSERT_FALSE(distros.ok());
  EXPECT_EQ(distros.error().Message(),
            "Get " + Url("/v1/build/distros?platform=android") +
                ": request timed out: no whole answer within 2 s (set MIVRA_REQUEST_TIMEOUT to "
                "wait longer)");
}

TEST_F(TransferLimits, ATrickleIsNamedForWhatItIs) {
  // One byte every 1.5 s: less than one byte a second, never 3 s without one.
  test::ScopedEnv idle(
      std::map<std::string, std::optional<std::string>>{{"MIVRA_IDLE_TIMEOUT", "3"}});
  TestServer::Route trickle;
  // Forty bytes at 1.5 s each take a minute, so the body cannot finish before the check on speed
  // ends the transfer.
  trickle.generated = sample_service::GeneratedBody{"", "0", 40, "", true, 1.5};
  server_.SetRoute("/trickle", trickle);
  auto response = Get("/trickle");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Message(),
            "Get " + Url("/trickle") +
                ": transfer too slow: less than one byte a second for 3 s (set MIVRA_IDLE_TIMEOUT "
                "to wait longer)");
}

// One route sends a single header line without end, the other header lines without end. The limit
// on headers covers both and is separate from the body limit of the request.
TEST_F(TransferLimits, EndlessHeadersAreAnOversizedAnswer) {
  TestServer::Route one_line;
  one_line.stall = sample_service::Stall::kEndlessHeaderLine;
  TestServer::Route many_lines;
  many_lines.stall = sample_service::Stall::kEndlessHeaders;
  server_.SetRoutes({{"/line", one_line}, {"/lines", many_lines}});
  for (const std::string path : {"/line", "/lines"}) {
    auto response = Get(path);
    ASSERT_FALSE(response.ok()) << path;
    EXPECT_EQ(response.error().Message(),
              "Get " + Url(path) + ": the answer's headers are larger than 100 KiB");
  }
}

TEST_F(TransferLimits, BodiesPastTheLimitAreRefusedAsTheyArrive) {
  // A count of -1 never ends. With announce the length is sent ahead of the body; without it, the
  // size shows only as the bytes arrive.
  const auto generated = [](long long count, bool announce) {
    TestServer::Route route;
    route.generated = sample_service::GeneratedBody{"", "x", count, "", announce, 0};
    return route;
  };
  server_.SetRoutes({{"/fits", generated(4 * kMiB, true)},
                     {"/announced", generated(4 * kMiB + 1, true)},
                     {"/unannounced", generated(4 * kMiB + 1, false)},
                     {"/endless", generated(-1, false)}});
  // Exactly 4 MiB is still within the limit; the two routes with one byte more must fail, whether
  // or not their length was announced.
  auto fits = Get("/fits", 4 * kMiB);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits->body.size(), 4 * kMiB);
  for (const std::string path : {"/announced", "/unannounced", "/endless"}) {
    auto response = Get(path, 4 * kMiB);
    ASSERT_FALSE(response.ok()) << path;
    EXPECT_EQ(response.error().Message(), "Get " + Url(path) + ": the answer is larger than 4 MiB");
  }
  // A body streamed to a sink is stopped the same way, before the sink gets
  // more than the limit.
  uint64_t streamed = 0;
  Request request;
  request.url = server_.BaseUrl() + "/endless";
  request.max_body_bytes = kMiB;
  // Always returns Ok, so the refusal has to come from the session and not from the sink.
  request.sink = [&](std::string_view chunk) -> Status {
    streamed += chunk.size();
    return Ok();
  };
  auto response = session_.Get(request);
  ASSERT_FALSE(response.ok());
  // Compared with "at most", because how much reaches the sink before the stop depends on the size
  // of the chunks.
  EXPECT_LE(streamed, kMiB);
  EXPECT_THAT(response.error().Message(), HasSubstr(": the answer is larger than 1 MiB"));
}

TEST_F(TransferLimits, ServiceAssetLinksAndIconAnswersHaveTheLimit) {
  TestServer::Route huge;
  // One byte more than 64 MiB, the smallest body that has to be refused.
  huge.generated = sample_service::GeneratedBody{"", "x", (64 << 20) + 1, "", true, 0};
  TestServer::Route endless;
  endless.generated = sample_service::GeneratedBody{"[", "1,", -1, "", false, 0};
  server_.SetRoutes({{"/v1/build/distros?platform=android", huge},
                     {"/.well-known/assetlinks.json", endless},
                     {"/icon.png", huge}});

  auto client =
      NewClient({WithUsername("1001"), WithPassword("k"), WithEndpoint(server_.BaseUrl())});
  ASSERT_TRUE(client.ok());
  auto distros = client->ListDistros("android");
  ASSERT_FALSE(distros.ok());
  EXPECT_EQ(distros.error().Message(), "Get " + Url("/v1/build/distros?platform=android") +
                                           ": the answer is larger than 64 MiB");

  auto links = FetchContent(server_.BaseUrl() + "/.well-known/assetlinks.json");
  ASSERT_FALSE(links.ok());
  EXPECT_EQ(links.error().Message(), "failed to fetch content: Get " +
                                         Url("/.well-known/assetlinks.json") +
                                         ": the answer is larger than 64 MiB");

  // The limit is passed explicitly, since DownloadFile sets none by default, while the client and
  // FetchContent bring this one with them.
  auto icon = DownloadFile(Path("icon.png"), server_.BaseUrl() + "/icon.png", kMaxAnswerBytes);
  ASSERT_FALSE(icon.ok());
  EXPECT_EQ(icon.error().Message(),
            "Get " + Url("/icon.png") + ": the answer is larger than 64 MiB");
}

}  // namespace
}  // namespace mivra::core::http
