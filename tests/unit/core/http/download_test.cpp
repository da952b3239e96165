#include "core/http/download.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::http {
namespace {

class DownloadTest : public test::TempDirTest {
 protected:
  test::ScopedEnv env_{test::TestServerEnv()};
};

TEST_F(DownloadTest, DownloadFileStoresAnyAnswer) {
  test::TestServer server;
  server.SetRoute("/icon.png", {200, "PNGDATA", {}, "", ""});
  server.SetRoute("/missing.png", {404, "<html>not here</html>", {}, "", ""});
  server.SetRoute("/moved", {302, "", {{"Location", "/icon.png"}}, "", ""});

  ASSERT_TRUE(DownloadFile(Path("d/icon.png"), server.BaseUrl() + "/icon.png").ok());
  EXPECT_EQ(Read("d/icon.png"), "PNGDATA");
  ASSERT_TRUE(DownloadFile(Path("d/err.png"), server.BaseUrl() + "/missing.png").ok());
  EXPECT_EQ(Read("d/err.png"), "<html>not here</html>");
  ASSERT_TRUE(DownloadFile(Path("d/redirected.png"), server.BaseUrl() + "/moved").ok());
  EXPECT_EQ(Read("d/redirected.png"), "PNGDATA");

  // Nothing listens on port 1: the request fails and creates neither file nor folder.
  EXPECT_FALSE(DownloadFile(Path("nope/icon.png"), "https://127.0.0.1:1/icon.png").ok());
  EXPECT_FALSE(Exists("nope"));
}

TEST_F(DownloadTest, CertificatesAreAlwaysVerified) {
  test::TestServer server;
  server.SetRoute("/x", {200, "body", {}, "", ""});
  Write("empty-bundle.pem", "");
  const test::ScopedEnv trust_nothing({{"SSL_CERT_FILE", Path("empty-bundle.pem")}});
  const auto r = FetchContent(server.BaseUrl() + "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("failed to fetch content: ", 0), 0u);
}

TEST_F(DownloadTest, FetchContentNeedsStatus200) {
  test::TestServer server;
  server.SetRoute("/ok", {200, "[1]", {}, "", ""});
  server.SetRoute("/none", {204, "", {}, "", ""});
  server.SetRoute("/gone", {404, "missing", {}, "", ""});
  server.SetRoute("/teapot", {418, "", {}, "I'm a teapot", ""});
  EXPECT_EQ(*FetchContent(server.BaseUrl() + "/ok"), "[1]");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/none").error().Message(),
            "unexpected status code: 204 No Content");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/gone").error().Message(),
            "unexpected status code: 404 Not Found");
  EXPECT_EQ(FetchContent(server.BaseUrl() + "/teapot").error().Message(),
            "unexpected status code: 418 I'm a teapot");
}

}  // namespace
}  // namespace mivra::core::http
