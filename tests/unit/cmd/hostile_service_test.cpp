// mivra against a hostile build service, run in-process: absurdly deep or
// oversized answers, terminal commands in its texts, nonsense time limits,
// and set-up input that cannot be used. Each ends in one error line with
// the user's files as they were.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every entry below `root` with its kind, mode and content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto st = fs::symlink_status(e.path());
    tree[fs::relative(e.path(), root).string()] =
        std::to_string(static_cast<unsigned>(st.permissions())) +
        (fs::is_directory(st) ? " dir" : " " + ReadFileOrEmpty(e.path().string()));
  }
  return tree;
}

class HostileService : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(Path("work"));
  }
  RunResult Mivra(const std::vector<std::string>& args, const Env& extra = {}) {
    Env env = {{"MIVRA_CONNECT_TIMEOUT", "1"}, {"MIVRA_IDLE_TIMEOUT", "1"}};
    for (const auto& [name, value] : extra) env[name] = value;
    return CommandTest::Mivra(args, env, "work");
  }
};

TEST_F(HostileService, DeeplyNestedSigningKeyIsOneErrorBeforeAnythingIsRemoved) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const auto before = Tree(Path("data"));

  std::string nested;
  for (int i = 0; i < 60000; ++i) nested += "{\"k\":";
  nested += "{}" + std::string(60000, '}');
  Service().Fail("/v1/build/signing-key?platform=android", 200,
                 R"({"platform":"android","signing_key":)" + nested + "}");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"android", "init", "--data-dir", Path("data")},
        std::vector<std::string>{"android", "init", "--data-dir", Path("data"), "--distros",
                                 "alpha"}}) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: invalid JSON: values nested more than 512 levels deep\n");
    EXPECT_EQ(Tree(Path("data")), before);
  }
}

TEST_F(HostileService, OversizedAndEscapedAnswersEndWithOneErrorLine) {
  const std::string url = Service().Endpoint() + "/v1/build/distros?platform=android";
  const std::vector<AnswerCase> cases = {
      {"huge body, announced", RouteWith([](auto& r) {
         r.generated = sample_service::GeneratedBody{"", "x", 1LL << 30, "", true, 0};
       }),
       "Error: Get \"" + url + "\": the answer is larger than 64 MiB\n"},
      {"endless body", RouteWith([](auto& r) {
         r.generated = sample_service::GeneratedBody{R"({"distros":[)", "{},", -1, "", false, 0};
       }),
       "Error: Get \"" + url + "\": the answer is larger than 64 MiB\n"},
      {"500 whose texts hold terminal commands", RouteWith([](auto& r) {
         r.status = 500;
         r.body = R"({"error":"\u001b]0;X\u0007","message":"\u001b[2J\r\b\u009b1m"})";
       }),
       "Error: ErrorCode: \\x1b]0;X\\a, Message: \\x1b[2J\\r\\b\\u009b1m, TraceId: \n"},
      {"500 with a huge message", RouteWith([](auto& r) {
         r.status = 500;
         r.generated = sample_service::GeneratedBody{
             R"({"error":"e","message":")", "m", 8 << 20, R"("})", true, 0};
       }),
       "Error: ErrorCode: e, Message: " + std::string(1024, 'm') +
           " ... [cut: 8388608 bytes in all], TraceId: \n"},
  };
  for (const auto& c : cases) {
    Service().Answer("/v1/build/distros?platform=android", c.route);
    const RunResult r = Mivra({"android", "list-distros"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // A nonsense limit is refused before any request.
  const size_t requests = Service().Requests().size();
  const RunResult nonsense = Mivra({"android", "list-distros"}, {{"MIVRA_CONNECT_TIMEOUT", "30s"}});
  EXPECT_EQ(nonsense.status, 1);
  EXPECT_EQ(
      nonsense.err,
      "Error: invalid MIVRA_CONNECT_TIMEOUT \"30s\": expected whole seconds from 1 to 86400\n");
  EXPECT_EQ(Service().Requests().size(), requests);
}

TEST_F(HostileService, SetupOnBadInputLeavesTheProjectByteIdentical) {
  ASSERT_EQ(Mivra({"android", "init", "--data-dir", Path("data")}).status, 0);
  const std::string project = Path("work");
  fs::copy(std::string(MIVRA_SOURCE_DIR) + "/examples/android-newer", project,
           fs::copy_options::recursive);
  // An NVS distro whose network security file is malformed: found only by
  // the step after the manifest's icon edit, the SDK files and the Gradle
  // edits, yet nothing of those is written.
  WriteFileOrDie(project + "/app/src/main/AndroidManifest.xml",
                 "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
                 "  <application android:networkSecurityConfig=\"@xml/net\"/>\n</manifest>\n");
  fs::create_directories(project + "/app/src/main/res/xml");
  WriteFileOrDie(project + "/app/src/main/res/xml/net.xml", "<network-security-config>\n");
  const auto before = Tree(project);

  // From the data directory, and from the service into a temporary one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"android", "setup", "--distro", "beta", "--data-dir",
                                 Path("data")},
        std::vector<std::string>{"android", "setup", "--distro", "beta"}}) {
    const RunResult r = Mivra(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: read network security config "
                                  "app/src/main/res/xml/net.xml: XML syntax error"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("failed to configure Android NVS HTTP domain: "));
    // Only the project's lock file, kept for the next run like the profile
    // file's, is added.
    auto after = Tree(project);
    EXPECT_EQ(after.erase(".gradle/mivra.lock"), 1u);
    EXPECT_EQ(after.erase(".gradle"), 1u);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace mivra::test
