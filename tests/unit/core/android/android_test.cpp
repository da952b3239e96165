/*
 * Checks listing a game's Android distros and initialising build data for them, both through one
 * processer object built from a profile and a connector. The listing tests set canned JSON on a
 * fake web server and compare the exact text captured from standard output. The init tests use the
 * in-process build service with a sample game instead, and need keytool on the machine. Failures
 * must come back as an error message without the output that belongs to success.
 */
#include "core/android/android.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/build_service_fixture.hpp"
#include "support/fake_web.hpp"
#include "support/test_support.hpp"

namespace mivra::core::android {
namespace {

using ::testing::EndsWith;

// Gives each test its own temporary folder and its own fake server, so routes and recorded
// requests do not carry over from one test to the next.
class AndroidProcesserTest : public test::TempDirTest {
 protected:
  // Only the endpoint varies; the game id and key are fixed. Requests go through the fake server's
  // connector, and an empty endpoint serves to build an incomplete profile.
  Result<AndroidProcesser> New(const std::string& endpoint) {
    return AndroidProcesser::New({"1001", "key", endpoint}, server_.Connector());
  }
  test::FakeWeb server_;
};

TEST_F(AndroidProcesserTest, ListsDistrosSortedWithTheirDescriptions) {
  test::FakeWeb::Route route;
  // Four distros out of order: one without a description, one with an empty one, and an upper-case
  // "B" to show how case affects the order.
  route.body = R"({"distros":[{"distro":"c"},{"distro":"b","description":""},
                              {"distro":"a","description":"Alpha store"},{"distro":"B"}]})";
  server_.SetRoute("/v1/build/distros?platform=android", route);
  auto processer = New(server_.BaseUrl());
  ASSERT_TRUE(processer.ok());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(processer->ListDistros().ok());
  // The order is by byte value, so "B" (0x42) comes before "a" (0x61). A missing and an empty
  // description look the same: the name alone, without parentheses.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "B\na (Alpha store)\nb\nc\n");
}

TEST_F(AndroidProcesserTest, ListsAsJSONAndEscapesControlCharactersInText) {
  test::FakeWeb::Route route;
  route.body = R"({"distros":[{"distro":"c","description":"red \u001b[31malert\u001b[0m\u0007"},
                              {"distro":"a","description":"Alpha <store> & \"co\""},
                              {"distro":"b\u009b2J"}]})";
  server_.SetRoute("/v1/build/distros?platform=android", route);
  auto processer = New(server_.BaseUrl());
  ASSERT_TRUE(processer.ok());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(processer->ListDistros().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "a (Alpha <store> & \"co\")\n"
            "b\\u009b2J\n"
            "c (red \\x1b[31malert\\x1b[0m\\a)\n");

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(processer->ListDistros(AndroidProcesser::ListFormat::JSON).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[\n"
            "  {\n"
            "    \"name\": \"a\",\n"
            "    \"description\": \"Alpha \\u003cstore\\u003e \\u0026 \\\"co\\\"\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"b\\u009b2J\",\n"
            "    \"description\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"c\",\n"
            "    \"description\": \"red \\u001b[31malert\\u001b[0m\\u0007\"\n"
            "  }\n"
            "]\n");

  route.body = R"({"distros":[]})";
  server_.SetRoute("/v1/build/distros?platform=android", route);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(processer->ListDistros(AndroidProcesser::ListFormat::JSON).ok());
  // An empty list is still a JSON document here, whereas the text format prints nothing for it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[]\n");
}

TEST_F(AndroidProcesserTest, EmptyListPrintsNothingAndFailuresListNothing) {
  test::FakeWeb::Route route;
  route.body = R"({"distros":[]})";
  server_.SetRoute("/v1/build/distros?platform=android", route);
  auto processer = New(server_.BaseUrl());
  ASSERT_TRUE(processer.ok());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(processer->ListDistros().ok());
  // The same path now answers with a server error; one capture spans both calls, so a single
  // comparison shows that neither printed anything.
  route.status = 500;
  route.body = R"({"error":"boom","message":"down"})";
  server_.SetRoute("/v1/build/distros?platform=android", route);
  auto failed = processer->ListDistros();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(failed.ok());
  // The code and message come from the error body. The body has no trace id, so the text ends
  // right after that label.
  EXPECT_EQ(failed.error().Message(), "ErrorCode: boom, Message: down, TraceId: ");
}

TEST_F(AndroidProcesserTest, NewRefusesAnIncompleteProfileWithoutARequest) {
  auto processer = New("");
  ASSERT_FALSE(processer.ok());
  EXPECT_EQ(processer.error().Message(), "the endpoint not be empty.");
  // The empty endpoint is found while the object is being built, before any request is sent.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AndroidProcesserTest, InitEndsWithThePlatformDirectory) {
  // GTEST_FAIL returns from the test, so a machine without keytool reports a failure and not a
  // skip.
  if (!test::HaveKeytool())
    GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
  test::BuildService service(test::SampleGame(), test::BuildService::Where::kInProcess);
  auto processer = AndroidProcesser::New(
      {service.Game().game_id, service.Game().build_key, service.Endpoint()}, service.Connector());
  ASSERT_TRUE(processer.ok());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(processer->Init(dir_, {"gamma"}).ok());
  // Only the end of the output is compared, so earlier progress lines may change. The finish line
  // names the platform folder below the given one.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              EndsWith("resolved Android NVS configuration, distro=gamma, provider=\"\"\n"
                       "finished to init build data, filepath=" +
                       dir_ + "/android\n"));
  EXPECT_TRUE(Exists("android/gamma/distro.json"));
}

TEST_F(AndroidProcesserTest, FailedInitDoesNotPrintTheFinishLine) {
  if (!test::HaveKeytool())
    GTEST_FAIL() << "keytool is not installed (scripts/install-deps installs it)";
  test::BuildService service(test::SampleGame(), test::BuildService::Where::kInProcess);
  auto processer = AndroidProcesser::New(
      {service.Game().game_id, service.Game().build_key, service.Endpoint()}, service.Connector());
  ASSERT_TRUE(processer.ok());
  ::testing::internal::CaptureStdout();
  // The sample game has no distro of this name, so Init gets a working service and still has to
  // fail.
  auto st = processer->Init(dir_, {"nope"});
  // The capture is ended before the assertions, since a failing ASSERT returns at once and would
  // leave standard output redirected.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "unknown distro nope");
  EXPECT_EQ(out.find("finished to init"), std::string::npos);
}

}  // namespace
}  // namespace mivra::core::android
