/*
 * Tests the helpers that save an answer to a file or return its body as a string. The first
 * fixture hands them a connection from the in-process fake, whose record shows the headers and
 * limits sent; the second calls the forms without a connection against a local HTTPS server, for
 * redirects, refusals part-way and certificates. Files go to the temporary folder of the test, and
 * several tests check what a failure leaves there.
 */
#include "core/http/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_web.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::http {
namespace {

using Route = test::FakeWeb::Route;

Route Answer(int status, std::string body, std::string reason = "") {
  Route route;
  route.status = status;
  route.body = std::move(body);
  route.reason = std::move(reason);
  return route;
}

class DownloadTest : public test::TempDirTest {
 protected:
  test::FakeWeb web_;
};

TEST_F(DownloadTest, DownloadFileStoresAnyAnswerWithoutCredentials) {
  // The 404 page is stored like any other body: DownloadFile does not look at the status, unlike
  // FetchContent. An empty body still creates a file, of zero length.
  web_.SetRoutes({{"/icon.png", Answer(200, "PNGDATA")},
                  {"/missing.png", Answer(404, "<html>not here</html>")},
                  {"/empty.png", Answer(200, "")}});
  // The first call gets the connector and the second opens a connection, which the downloads then
  // share.
  auto connection = web_.Connector()();
  const std::string base = web_.BaseUrl();
  ASSERT_TRUE(DownloadFile(*connection, Path("d/icon.png"), base + "/icon.png").ok());
  EXPECT_EQ(Read("d/icon.png"), "PNGDATA");
  ASSERT_TRUE(DownloadFile(*connection, Path("d/err.png"), base + "/missing.png").ok());
  EXPECT_EQ(Read("d/err.png"), "<html>not here</html>");
  ASSERT_TRUE(DownloadFile(*connection, Path("d/empty.png"), base + "/empty.png").ok());
  EXPECT_TRUE(Exists("d/empty.png"));
  EXPECT_EQ(Read("d/empty.png"), "");

  // One connection for all three, no credentials, the size limit passed on.
  EXPECT_EQ(web_.ConnectionCount(), 1u);
  for (const auto& r : web_.Requests()) {
    EXPECT_FALSE(r["headers"].contains("authorization")) << r["url"];
    // Without a limit argument the request carries 0, which means no limit: the seven bytes of
    // PNGDATA came through above.
    EXPECT_EQ(r["max_body_bytes"], 0u);
  }
  // PNGDATA is seven bytes long, so a limit of 7 just fits and a limit of 6 is exceeded by one.
  // The limit itself is still allowed.
  ASSERT_TRUE(DownloadFile(*connection, Path("d/limited.png"), base + "/icon.png", 7).ok());
  EXPECT_EQ(web_.Requests().back()["max_body_bytes"], 7u);
  const Status too_big = DownloadFile(*connection, Path("d/big.png"), base + "/icon.png", 6);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().Message(),
            "Get \"" + base + "/icon.png\": the answer is larger than 6 bytes");
}

TEST_F(DownloadTest, AFailedRequestCreatesNeitherFileNorFolder) {
  auto connection = web_.Connector()();
  // The host is not one the fake answers for, so the request itself fails. The folder must be
  // created only once there is something to store.
  EXPECT_FALSE(
      DownloadFile(*connection, Path("nope/icon.png"), "https://elsewhere.test/i.png").ok());
  EXPECT_FALSE(Exists("nope"));
}

TEST_F(DownloadTest, FetchContentNeedsStatus200) {
  // Other 2xx answers are failures too, as 204 and 299 show. The message uses the reason sent with
  // the answer or the standard name of the status; 299 has neither, so the text ends at the number
  // with no space after it.
  web_.SetRoutes({{"/ok", Answer(200, "[1]")},
                  {"/none", Answer(204, "")},
                  {"/gone", Answer(404, "missing")},
                  {"/teapot", Answer(418, "", "I'm a teapot")},
                  {"/odd", Answer(299, "")}});
  auto connection = web_.Connector()();
  const std::string base = web_.BaseUrl();
  EXPECT_EQ(*FetchContent(*connection, base + "/ok"), "[1]");
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"/none", "unexpected status code: 204 No Content"},
      {"/gone", "unexpected status code: 404 Not Found"},
      {"/teapot", "unexpected status code: 418 I'm a teapot"},
      {"/odd", "unexpected status code: 299"},
  };
  for (const auto& [path, message] : failures) {
    auto body = FetchContent(*connection, base + path);
    ASSERT_FALSE(body.ok()) << path;
    EXPECT_EQ(body.error().Message(), message);
  }
  auto unreachable = FetchContent(*connection, "https://elsewhere.test/x");
  ASSERT_FALSE(unreachable.ok());
  // A result of 0 from rfind with start position 0 means that the message begins with this text.
  // The prefix marks a failed request; the status errors above come without it.
  EXPECT_EQ(unreachable.error().Message().rfind("failed to fetch content: Get ", 0), 0u);
  EXPECT_EQ(web_.Requests().front()["max_body_bytes"], kMaxAnswerBytes);
}

// The real transport: redirects, refused connections and certificates.
class DownloadOverTLSTest : public test::TempDirTest {
 protected:
  test::ScopedEnv env_{test::TestServerEnv()};
};

TEST_F(DownloadOverTLSTest, RedirectsAreFollowedAndFailuresLeaveNothing) {
  test::TestServer server;
  Route moved = Answer(302, "moved");
  // A location without a host must be resolved against the URL that sent it. The body "moved" of
  // the redirect must not end up in the file.
  moved.headers["Location"] = "/icon.png";
  server.SetRoutes({{"/icon.png", Answer(200, "PNGDATA")}, {"/moved", moved}});
  ASSERT_TRUE(DownloadFile(Path("d/redirected.png"), server.BaseUrl() + "/moved").ok());
  EXPECT_EQ(Read("d/redirected.png"), "PNGDATA");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1]["path"], "/icon.png");

  // Nothing listens on port 1: the request fails and creates neither file nor folder.
  EXPECT_FALSE(DownloadFile(Path("nope/icon.png"), "https://127.0.0.1:1/icon.png").ok());
  EXPECT_FALSE(Exists("nope"));
}

// A body refused half-way leaves neither the file nor a part of it, and an
// earlier file of that name stays as it was.
TEST_F(DownloadOverTLSTest, ABodyRefusedHalfWayLeavesNoPartOfTheFile) {
  test::TestServer server;
  Route endless;
  // Sends PNG and then 1 MiB of x without announcing a length, so the limit of 256 KiB below can
  // be noticed only while the body is arriving, after a part has been received.
  endless.generated = sample_service::GeneratedBody{"PNG", "x", 1 << 20, "", false, 0};
  server.SetRoute("/big.png", endless);
  // The pass without an earlier file has to come first, as the second pass leaves icon.png in the
  // folder.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "no earlier file");
    if (earlier) Write("d/icon.png", "EARLIER");
    const Status refused =
        DownloadFile(Path("d/icon.png"), server.BaseUrl() + "/big.png", 256 << 10);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(),
              "Get \"" + server.BaseUrl() + "/big.png\": the answer is larger than 256 KiB");
    // Lists the whole folder and not just icon.png, so that a partial file left under some other
    // name is found as well. A folder that was never created counts as empty.
    std::vector<std::string> left;
    if (Exists("d")) {
      for (const auto& e : std::filesystem::directory_iterator(Path("d")))
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, earlier ? std::vector<std::string>{"icon.png"} : std::vector<std::string>{});
    if (earlier) {
      EXPECT_EQ(Read("d/icon.png"), "EARLIER");
    }
  }
}

TEST_F(DownloadOverTLSTest, CertificatesAreAlwaysVerified) {
  test::TestServer server;
  server.SetRoute("/x", Answer(200, "body"));
  Write("empty-bundle.pem", "");
  // A bundle without certificates trusts no one, so the handshake has to fail even with the test
  // server, and the server must see no request.
  const test::ScopedEnv trust_nothing({{"SSL_CERT_FILE", Path("empty-bundle.pem")}});
  const auto r = FetchContent(server.BaseUrl() + "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("failed to fetch content: ", 0), 0u);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace mivra::core::http
