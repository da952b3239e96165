/*
 * Tests the build-service client from its options down to the requests it sends and the errors it
 * returns. Most tests run against an in-process fake that stands in for the network: a test sets a
 * route, calls the client, then reads back the recorded requests to check URLs, headers, limits
 * and connection reuse. The tests over TLS cover what needs a real socket: the raw request line,
 * certificate trust, kept connections and an unreachable port. Routes must be set before the call
 * they answer, and most tests compare the whole list of requests, so an extra or missing one fails
 * them too.
 */
#include "core/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/base/base64.hpp"
#include "core/http/user_agent.hpp"
#include "core/provider/data_provider_base.hpp"
#include "core/version/version.hpp"
#include "support/fake_web.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace mivra::core::http {
namespace {

using test::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fails the test if the options are refused, but as an EXPECT: gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one. With the default connector
// the client uses the real transport; ClientTest passes the fake one instead.
HttpClient MakeClient(const std::string& endpoint, const std::string& user = "1001",
                      const std::string& password = "build-key-1",
                      const Connector& connect = DefaultConnector()) {
  auto client =
      NewClient({WithUsername(user), WithPassword(password), WithEndpoint(endpoint)}, connect);
  EXPECT_TRUE(client.ok());
  return std::move(client).value();
}

// Fields of the route not set here keep their defaults, so an answer built this way has no stall
// and no generated body.
TestServer::Route Answer(int status, std::string body,
                         std::map<std::string, std::string> headers = {}) {
  TestServer::Route route;
  route.status = status;
  route.body = std::move(body);
  route.headers = std::move(headers);
  return route;
}

// The client's own behaviour, answered in-process.
class ClientTest : public ::testing::Test {
 protected:
  // The endpoint is a parameter, not always the fake's own address, so that tests can pass a
  // trailing slash or a malformed address and still have the fake record whatever gets through.
  HttpClient Client(const std::string& endpoint, const std::string& user = "1001") {
    return MakeClient(endpoint, user, "build-key-1", web_.Connector());
  }
  HttpClient Client() { return Client(web_.BaseUrl()); }

  // gtest builds a new fixture object for each test, so the recorded requests start empty and a
  // test may rely on exact counts and indexes.
  test::FakeWeb web_;
};

// What only the real transport over TLS can show.
class ClientOverTLSTest : public ::testing::Test {
 protected:
  // Must stay declared before server_: members are built in order and destroyed in reverse, so the
  // environment is in place before the server starts and outlasts it.
  test::ScopedEnv env_{test::TestServerEnv()};
  TestServer server_;
};

// The fields are checked as username, password, endpoint, and the first empty one ends the check:
// with all three empty, only the username is named. The messages are compared in full, so their
// wording is part of what is held fixed here.
TEST(ClientOptionsTest, FirstEmptyValueIsReportedInProfileOrder) {
  struct Case {
    config::Config cfg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"", "", "https://x"}, "the username not be empty."},
      {{"", "", ""}, "the username not be empty."},
      {{"1001", "", ""}, "the password not be empty."},
      {{"1001", "key", ""}, "the endpoint not be empty."},
  };
  for (const auto& c : cases) {
    auto client = provider::NewProfileClient(c.cfg, DefaultConnector());
    ASSERT_FALSE(client.ok()) << c.message;
    EXPECT_EQ(client.error().Message(), c.message);
  }
  auto ok = provider::NewProfileClient({"1001", "key", "https://x"}, DefaultConnector());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Options().Username, "1001");
  EXPECT_EQ(ok->Options().Password, "key");
  EXPECT_EQ(ok->Options().Endpoint, "https://x");
}

TEST(ClientOptionsTest, OptionsApplyInOrderAndLaterOnesWin) {
  auto client = NewClient(
      {WithEndpoint("https://a"), WithUsername("u"), WithEndpoint("https://b"), WithPassword("p")});
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client->Options().Endpoint, "https://b");
  EXPECT_EQ(client->UserAgent(), UserAgent("u"));
}

TEST(UserAgentTest, ProgramGameAndThreeBuildTokens) {
  const std::string version(core::version::Version);
  const std::string agent = UserAgent("1001");
  EXPECT_THAT(agent, StartsWith("mivra/" + version + " game/1001 "));
  // The version goes into a regular expression, so its dots and plus signs are escaped first: in
  // the replacement, the backslash is literal and $& is the matched character. A text such as
  // 1.2+3 becomes 1\.2\+3, and the dot no longer matches just any character.
  const std::string escaped = std::regex_replace(version, std::regex(R"([.+])"), R"(\$&)");
  // regex_match needs the whole string to match, so an extra token after the architecture fails
  // here, which the prefix check above would let pass.
  EXPECT_TRUE(std::regex_match(agent, std::regex("mivra/" + escaped +
                                                 " game/1001 (gcc|clang)/[0-9.]+ "
                                                 "os/linux arch/(amd64|arm64)")))
      << agent;
  // The game id goes in unchanged, not escaped.
  EXPECT_THAT(UserAgent("a b/c"), StartsWith("mivra/" + version + " game/a b/c "));
}

TEST_F(ClientOverTLSTest, SendsUserAgentAndBasicAuthAndNothingElse) {
  server_.SetRoute("/v1/build/distros?platform=android", Answer(200, R"({"distros":[]})"));
  // The password holds a colon on purpose. Basic credentials are split at the first colon, so
  // 1001:s3cret:key still reads as user 1001 with the password s3cret:key.
  HttpClient client = MakeClient(server_.BaseUrl(), "1001", "s3cret:key");
  ASSERT_TRUE(client.ListDistros("android").ok());

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r["method"], "GET");
  EXPECT_EQ(r["path"], "/v1/build/distros?platform=android");
  EXPECT_EQ(r["headers"]["user-agent"], UserAgent("1001"));
  EXPECT_EQ(r["headers"]["authorization"], "Basic " + base::EncodeBase64("1001:s3cret:key"));
  EXPECT_FALSE(r["headers"].contains("accept"));
  EXPECT_FALSE(r["headers"].contains("content-type"));
}

TEST_F(ClientTest, EveryRequestCarriesUserAgentCredentialsAndTheAnswerLimit) {
  // The wildcard route answers all five calls below with an empty object, which each of them
  // accepts as a valid answer. The count of five also shows that no call makes a second request.
  web_.SetRoute("*", Answer(200, "{}"));
  HttpClient client = MakeClient(web_.BaseUrl(), "1001", "s3cret:key", web_.Connector());
  ASSERT_TRUE(client.ListDistros("android").ok());
  ASSERT_TRUE(client.ListParameters("a").ok());
  ASSERT_TRUE(client.GetDistroTheme("a").ok());
  ASSERT_TRUE(client.GetMSACert("").ok());
  ASSERT_TRUE(client.GetSigningKey("ios").ok());
  const auto requests = web_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["headers"]["user-agent"], UserAgent("1001")) << r["url"];
    EXPECT_EQ(r["headers"]["authorization"], "Basic " + base::EncodeBase64("1001:s3cret:key"));
    // The fake records the body limit that came with the request, so this shows the client sets it
    // on each call and does not rely on the transport's default.
    EXPECT_EQ(r["max_body_bytes"], kMaxAnswerBytes);
  }
}

// Walks the two ways an answer can fail. Any status but 200, even 201 or 204, is read as an
// ErrorResponse; if that parses, the error carries it, otherwise the error names the URL and
// status. A 200 goes to the decoder of the answer itself, whose errors carry no ErrorResponse.
TEST_F(ClientTest, StatusHandling) {
  struct Case {
    std::string name;
    TestServer::Route route;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix = false;
    bool service_error = false;  // an ErrorResponse travels with the error
  };
  const std::string url = web_.BaseUrl() + "/v1/build/parameters?distro=x";
  // Reading an error body is lenient about some things and strict about others: missing keys
  // become empty fields and text after the JSON value is ignored, but a value of the wrong type,
  // as in {"error":404}, makes the whole body unparseable. A 200 answer with a wrong type names
  // the path of the bad value, here parameters.b.
  const std::vector<Case> cases = {
      {"401 with trace id",
       Answer(401, R"({"error":"unauthorized","message":"bad build key"})",
              {{"X-Trace-Id", "t-1"}}),
       "ErrorCode: unauthorized, Message: bad build key, TraceId: t-1", false, true},
      {"401 without trace id", Answer(401, R"({"error":"unauthorized","message":"bad build key"})"),
       "ErrorCode: unauthorized, Message: bad build key, TraceId: ", false, true},
      {"201 object without the keys", Answer(201, R"({"other":1})"),
       "ErrorCode: , Message: , TraceId: ", false, true},
      {"500 with data after the value", Answer(500, R"({"error":"e","message":"m"} trailing)"),
       "ErrorCode: e, Message: m, TraceId: ", false, true},
      {"502 HTML page", Answer(502, "<html><body>Bad Gateway</body></html>"),
       "failed to parse ErrorResponse, url = " + url + ", status_code = 502, cause = ", true},
      {"204 without body", Answer(204, ""),
       "failed to parse ErrorResponse, url = " + url + ", status_code = 204, cause = ", true},
      {"404 with a number as error", Answer(404, R"({"error":404,"message":"x"})"),
       "failed to parse ErrorResponse, url = " + url + ", status_code = 404, cause = ", true},
      {"200 with empty body", Answer(200, ""), "invalid JSON: ", true},
      {"200 with a number among the parameters",
       Answer(200, R"({"distro":"x","parameters":{"a":"1","b":2}})"),
       "json: cannot read number value of \"parameters.b\" as string"},
  };
  HttpClient client = Client();
  for (const auto& c : cases) {
    // Each case replaces the route of the same path, so one client goes through all the cases and
    // an earlier failure must not affect a later call.
    web_.SetRoute("/v1/build/parameters?distro=x", c.route);
    auto result = client.ListParameters("x");
    ASSERT_FALSE(result.ok()) << c.name;
    const Error& e = result.error();
    if (c.prefix) {
      EXPECT_THAT(e.Message(), StartsWith(c.message)) << c.name;
    } else {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
    // Checked in both directions: the detail must be there when the service sent one, and must be
    // absent when the body could not be read as one.
    EXPECT_EQ(e.As<ErrorResponse>() != nullptr, c.service_error) << c.name;
  }
}

TEST_F(ClientTest, EmptyBodiesFailWithTheEndOfInputMessage) {
  HttpClient client = Client();
  // The two empty bodies take different paths, 204 through the ErrorResponse parser and 200
  // through the theme parser, yet both errors must tell that the input ended too early.
  web_.SetRoute("/v1/build/theme?distro=x", Answer(204, ""));
  auto no_content = client.GetDistroTheme("x");
  ASSERT_FALSE(no_content.ok());
  EXPECT_THAT(no_content.error().Message(), HasSubstr("unexpected end of input"));
  web_.SetRoute("/v1/build/theme?distro=x", Answer(200, ""));
  auto empty = client.GetDistroTheme("x");
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error().Message(), HasSubstr("unexpected end of input"));
}

TEST_F(ClientTest, ErrorResponseFieldsAreTestable) {
  // The unknown key "extra" must not stop the parse. The header name is in lower case here and in
  // mixed case in StatusHandling, so the trace id has to be found whichever way it is written.
  web_.SetRoute("/v1/build/theme?distro=x",
                Answer(403, R"({"error":"forbidden","message":"no access","extra":[1]})",
                       {{"x-trace-id", "abc-123"}}));
  HttpClient client = Client();
  auto result = client.GetDistroTheme("x");
  ASSERT_FALSE(result.ok());
  const ErrorResponse* detail = result.error().As<ErrorResponse>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->ErrorCode, "forbidden");
  EXPECT_EQ(detail->Message, "no access");
  EXPECT_EQ(detail->TraceId, "abc-123");
  // Still reachable after a layer wraps it.
  const Error wrapped = Wrapf(result.error(), "distro x: {}", result.error());
  ASSERT_NE(wrapped.As<ErrorResponse>(), nullptr);
  EXPECT_EQ(wrapped.As<ErrorResponse>()->TraceId, "abc-123");
}

TEST_F(ClientTest, OneClientOpensOneConnection) {
  // The answer names distro x whatever was asked for, and the calls still succeed: the client does
  // not compare the name in the answer with the one it requested.
  web_.SetRoute("*", Answer(200, R"({"distro":"x","parameters":{}})"));
  HttpClient client = Client();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(client.ListParameters(name).ok());
  HttpClient other = Client();
  ASSERT_TRUE(other.ListParameters("d").ok());
  // Requests 0 to 2 come from the first client and request 3 from the second. Equal connection
  // values show reuse within a client, and the different last one shows that clients do not share
  // a connection.
  const auto requests = web_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1]["connection"], requests[0]["connection"]);
  EXPECT_EQ(requests[2]["connection"], requests[0]["connection"]);
  EXPECT_NE(requests[3]["connection"], requests[0]["connection"]);
}

// The same rule as in OneClientOpensOneConnection, here with the real transport, which must keep
// the TLS connection open between answers. Requests 0 to 4 belong to the first client, request 5
// to the second.
TEST_F(ClientOverTLSTest, OneClientKeepsOneConnection) {
  server_.SetRoute("*", Answer(200, R"({"distro":"x","parameters":{}})"));
  HttpClient client = MakeClient(server_.BaseUrl());
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(client.ListParameters(name).ok());
  HttpClient other = MakeClient(server_.BaseUrl());
  ASSERT_TRUE(other.ListParameters("f").ok());

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(requests[i]["connection"], requests[0]["connection"]);
  EXPECT_NE(requests[5]["connection"], requests[0]["connection"]);
}

// Query values are percent-encoded (RFC 3986): a name of letters, digits and
// "-._~" goes out as it is; anything else as %XX of its UTF-8 bytes.
struct EncodedName {
  std::string name;
  // What must stand after the equals sign in the request.
  std::string sent;
};
// A percent sign is itself encoded, so x%20y goes out as x%2520y and one decoding gives back
// x%20y, not "x y". A space becomes %20 and a plus %2B, so neither can be taken for the other. The
// line break in the last name becomes %0D%0A and cannot end the request line early.
const std::vector<EncodedName> kEncodedNames = {
    {"plain-Name_1.0~x", "plain-Name_1.0~x"},
    {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},  // été
    {"a b", "a%20b"},
    {"a&b=c", "a%26b%3Dc"},
    {"x#y", "x%23y"},
    {"a+b", "a%2Bb"},
    {"100%", "100%25"},
    {"x%20y", "x%2520y"},
    {"a/b?c", "a%2Fb%3Fc"},
    {"a\r\nX-Injected: 1", "a%0D%0AX-Injected%3A%201"},
};

TEST_F(ClientTest, QueryValuesArePercentEncoded) {
  web_.SetRoute("*", Answer(200, "{}"));
  HttpClient client = Client();
  // Filled in the order of the calls, three URLs per name and two for the slashed endpoint, so
  // that one comparison checks content, order and number of requests.
  std::vector<std::string> want;
  const std::string base = web_.BaseUrl();
  for (const auto& c : kEncodedNames) {
    ASSERT_TRUE(client.ListParameters(c.name).ok()) << c.name;
    ASSERT_TRUE(client.GetDistroTheme(c.name).ok()) << c.name;
    ASSERT_TRUE(client.GetMSACert(c.name).ok()) << c.name;
    want.push_back(base + "/v1/build/parameters?distro=" + c.sent);
    want.push_back(base + "/v1/build/theme?distro=" + c.sent);
    want.push_back(base + "/v1/build/msa-certs?bundle_id=" + c.sent);
  }
  // The endpoint and the path are joined as they are: a trailing slash is not trimmed and gives a
  // double slash in the URL.
  HttpClient slashed = Client(base + "/");
  ASSERT_TRUE(slashed.ListDistros("android").ok());
  ASSERT_TRUE(slashed.GetSigningKey("android").ok());
  want.push_back(base + "//v1/build/distros?platform=android");
  want.push_back(base + "//v1/build/signing-key?platform=android");
  std::vector<std::string> urls;
  for (const auto& r : web_.Requests()) urls.push_back(r["url"]);
  EXPECT_EQ(urls, want);
}

// The request line the service receives, and the answer it gives for the
// name it reads back from it.
TEST_F(ClientOverTLSTest, EncodedQueryValuesGoOnTheWireAndReadBackAsTheName) {
  // The routes are keyed by the plain name, not the encoded one, and each answer repeats its name.
  // A name encoded wrongly would therefore find no route or come back different.
  std::vector<std::pair<std::string, TestServer::Route>> routes;
  for (const auto& c : kEncodedNames) {
    routes.emplace_back("/v1/build/parameters?distro=" + c.name,
                        Answer(200, nlohmann::json({{"distro", c.name}}).dump()));
  }
  server_.SetRoutes(routes);
  HttpClient client = MakeClient(server_.BaseUrl());
  for (const auto& c : kEncodedNames) {
    auto parameters = client.ListParameters(c.name);
    ASSERT_TRUE(parameters.ok()) << c.name << ": " << parameters.error().Message();
    EXPECT_EQ(parameters->DistroName, c.name);
  }
  HttpClient slashed = MakeClient(server_.BaseUrl() + "/");
  // Set only after the loop, since the wildcard would give every name the same answer and hide a
  // wrong one.
  server_.SetRoute("*", Answer(200, "{}"));
  ASSERT_TRUE(slashed.ListDistros("android").ok());
  std::vector<std::string> lines;
  for (const auto& r : server_.Requests()) lines.push_back(r["request_line"]);
  std::vector<std::string> want;
  for (const auto& c : kEncodedNames) {
    want.push_back("GET /v1/build/parameters?distro=" + c.sent + " HTTP/1.1");
  }
  want.push_back("GET //v1/build/distros?platform=android HTTP/1.1");
  EXPECT_EQ(lines, want);
}

// Malformed URLs fail with a "parse" error, while a well-formed URL with a refused or missing
// scheme fails with a "Get" error. Line breaks in the endpoint appear escaped in the message, so
// the error stays on one line.
TEST_F(ClientTest, RequestsThatCannotBeFormedAreNotSent) {
  struct Case {
    std::string endpoint;
    std::string distro;
    std::string message_prefix;
  };
  const std::string base = web_.BaseUrl();
  const std::vector<Case> cases = {
      {base + "/a b", "a",
       "parse \"" + base + "/a b/v1/build/parameters?distro=a\": invalid character"},
      {base + "/a\r\nX-Injected: 1", "a",
       "parse \"" + base +
           "/a\\r\\nX-Injected: 1/v1/build/parameters?distro=a\": the URL contains a control "
           "character"},
      {base + " ", "a", "parse "},
      {"http://127.0.0.1:1", "a",
       "Get \"http://127.0.0.1:1/v1/build/parameters?distro=a\": refusing to send credentials over "
       "plain http"},
      {"127.0.0.1:1", "a",
       "Get \"127.0.0.1:1/v1/build/parameters?distro=a\": unsupported protocol scheme \"\""},
  };
  for (const auto& c : cases) {
    HttpClient client = Client(c.endpoint);
    auto result = client.ListParameters(c.distro);
    ASSERT_FALSE(result.ok()) << c.endpoint << " " << c.distro;
    EXPECT_THAT(result.error().Message(), StartsWith(c.message_prefix));
  }
  // All cases share one fake, so a single check after the loop covers them all.
  EXPECT_TRUE(web_.Requests().empty());
}

TEST_F(ClientTest, LineBreakInGameIdIsRefused) {
  // The game id enters the User-Agent header unescaped, so a line break in it would start a new
  // header. The client can still be built with such an id; it is the call that must fail, before
  // anything is sent.
  HttpClient client = Client(web_.BaseUrl(), "1001\r\nX-Injected: 1");
  auto result = client.ListDistros("android");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "net/http: invalid header field value for \"User-Agent\"");
  EXPECT_TRUE(web_.Requests().empty());
}

TEST_F(ClientOverTLSTest, UntrustedServerGetsNoRequest) {
  // Trust a CA that did not sign the server's certificate: the system's.
  const std::string system_cas = "/etc/ssl/certs/ca-certificates.crt";
  // Fails instead of going on: without the bundle the request could fail for lack of any trusted
  // CA, and the test would pass without showing what it is meant to show.
  if (test::FileMode(system_cas) < 0)
    GTEST_FAIL() << "no system CA bundle (ca-certificates) at " << system_cas;
  // Overrides the fixture's setting for this test only, and has to be in place before the client
  // makes its connection.
  test::ScopedEnv untrusted({{"SSL_CERT_FILE", system_cas}});
  server_.SetRoute("*", Answer(200, "{}"));
  HttpClient client = MakeClient(server_.BaseUrl());
  auto result = client.ListDistros("android");
  ASSERT_FALSE(result.ok());
  // Only the prefix is compared, because the rest of the message is the reason the transport
  // gives.
  EXPECT_THAT(result.error().Message(),
              StartsWith("Get \"" + server_.BaseUrl() + "/v1/build/distros?platform=android\": "));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(ClientOverTLS, UnreachableServerIsATransportError) {
  HttpClient client = MakeClient("https://127.0.0.1:1");
  auto result = client.ListDistros("android");
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().Message(),
              StartsWith("Get \"https://127.0.0.1:1/v1/build/distros?platform=android\": "));
  // No answer arrived, so there is no ErrorResponse; callers can use this to tell a transport
  // failure from a refusal by the service.
  EXPECT_EQ(result.error().As<ErrorResponse>(), nullptr);
}

}  // namespace
}  // namespace mivra::core::http
