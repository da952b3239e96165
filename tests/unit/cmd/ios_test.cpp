// `mivra ios init` and `mivra ios setup`, run in-process against the test
// build service.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/version/version.hpp"
#include "support/command_fixture.hpp"

namespace mivra::test {
namespace {
namespace fs = std::filesystem;

const std::string kDistroJson =
    "{\n"
    "  \"distro\": \"app_store\",\n"
    "  \"bundle_id\": \"\",\n"
    "  \"file_version\": \"1.0\",\n"
    "  \"cli_version\": \"" +
    std::string(core::version::Version) +
    "\",\n"
    "  \"platform\": \"ios\",\n"
    "  \"domains\": [\n"
    "    \"douyin\",\n"
    "    \"game\",\n"
    "    \"sdk\"\n"
    "  ],\n"
    "  \"parameters\": {\n"
    "    \"douyin_app_id\": \"a\\u0026b+\\\"c\\\"\",\n"
    "    \"douyin_osdk_type\": \"\\u003c\\\\x\\u003e\",\n"
    "    \"norvex_account_nvs_app_id\": \"{\\\"android\\\":\\\"A1\\\",\\\"ios\\\":\\\"I1\\\"}\",\n"
    "    \"norvex_account_nvs_app_key\": \"k\",\n"
    "    \"norvex_account_nvs_provider\": \"tencentcloud_v2\",\n"
    "    \"sdk_ios_version\": \"2.1.0\"\n"
    "  },\n"
    "  \"theme\": {\n"
    "    \"primary_color\": \"#FF6600\"\n"
    "  }\n"
    "}";

class IOSCommands : public CommandTest {
 protected:
  // Reshapes the sample game before handing it to the service, so the expected texts in this file
  // depend on the values set here.
  void SetUp() override {
    CommandTest::SetUp();
    FixtureGame game = SampleGame();
    for (auto& d : game.distros) {
      if (d.name != "app_store") continue;
      // Deliberately out of alphabetical order, so that the expected file shows the sorting.
      d.domains = std::vector<std::string>{"sdk", "douyin", "game"};
      // The provider is tencentcloud_v2, so the value under the key with that suffix wins: the
      // written norvex_account_nvs_app_id is the JSON text and not "plain", and the suffixed key
      // itself is gone from the file.
      d.parameters = {
          {"sdk_ios_version", "2.1.0"},
          {"douyin_app_id", "a&b+\"c\""},
          {"douyin_osdk_type", "<\\x>"},
          {"norvex_account_nvs_provider", "tencentcloud_v2"},
          {"norvex_account_nvs_app_id", "plain"},
          {"norvex_account_nvs_app_id_tencentcloud_v2", "{\"android\":\"A1\",\"ios\":\"I1\"}"},
          {"norvex_account_nvs_app_key", "k"}};
    }
    UseGame(std::move(game));
  }
};

TEST_F(IOSCommands, InitWritesOnlyTheAppStoreFolder) {
  // A sibling of app_store under data/ios, there before the run, shows that init leaves the rest
  // of the ios folder alone.
  Write("data/ios/other/keep.txt", "stays");
  const RunResult r = Mivra({"ios", "init", "--data-dir", Path("data")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Mivra CLI is using the following directory for data: " + Path("data") +
                       "\nfinished to init build data, filepath=" + Path("data") + "/ios\n");
  EXPECT_EQ(Read("data/ios/app_store/distro.json"), kDistroJson);
  EXPECT_EQ(FileMode(Path("data/ios/app_store/distro.json")), 0644);
  EXPECT_EQ(Read("data/ios/other/keep.txt"), "stays");
}

// Every answer init needs is asked for before the folder is emptied: a
// service error on any of them leaves the earlier build data as it was.
TEST_F(IOSCommands, InitThatTheServiceFailsKeepsTheEarlierData) {
  // The earlier data must exist and be right first, or the comparison after each failed run would
  // prove nothing.
  ASSERT_EQ(Mivra({"ios", "init", "--data-dir", Path("data")}).status, 0);
  ASSERT_EQ(Read("data/ios/app_store/distro.json"), kDistroJson);
  for (const char* route :
       {"/v1/build/distros?platform=ios", "/v1/build/parameters?distro=app_store",
        "/v1/build/theme?distro=app_store"}) {
    // The expected error is the same for all three routes, so the trace is what tells which one a
    // failure belongs to.
    SCOPED_TRACE(route);
    service_->Serve();
    service_->Fail(route, 500, R"({"error":"boom","message":"down"})", {{"x-trace-id", "t-1"}});
    const RunResult r = Mivra({"ios", "init", "--data-dir", Path("data")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: ErrorCode: boom, Message: down, TraceId: t-1\n");
    EXPECT_EQ(Read("data/ios/app_store/distro.json"), kDistroJson);
  }
}

TEST_F(IOSCommands, SetupFromADataDirectoryFetchesNothing) {
  ASSERT_EQ(Mivra({"ios", "init", "--data-dir", Path("data")}).status, 0);
  // Counted after init, whose own requests would otherwise hide one made by setup.
  const size_t requests = service_->Requests().size();
  const RunResult r = Mivra({"ios", "setup", "--data-dir", Path("data")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(service_->Requests().size(), requests);
  // Setup prints the project by its canonical path but the data directory as it was typed, so only
  // this one is resolved; the two differ when the temporary folder lies behind a link.
  const std::string project = fs::canonical(Path("project")).string();
  EXPECT_EQ(r.out,
            "start setup app_store\n"
            "Mivra CLI is using the following directory for data: " +
                Path("data") +
                "\n"
                "generated UOPSDKConfig.json, filePath = " +
                project +
                "/UOPSDKConfig.json\n"
                "finished setup for app_store, filepath=" +
                project + "/MivraSDK.json\n");
  // This file escapes values in the HTML way, unlike the JSON escapes of the next one: a&b+"c"
  // becomes a&amp;b&#43;&#34;c&#34;.
  EXPECT_EQ(Read("project/UOPSDKConfig.json"),
            "{\n"
            "  \"app_id\": \"a&amp;b&#43;&#34;c&#34;\",\n"
            "  \"osdk_type\": \"&lt;\\x&gt;\",\n"
            "  \"debug_mode\": \"\"\n"
            "}");
  // Of the three domains only douyin is carried over; game and sdk are left out, as are the bundle
  // id, versions and platform of distro.json.
  EXPECT_EQ(Read("project/MivraSDK.json"),
            "{\n"
            "  \"distro\": \"app_store\",\n"
            "  \"domains\": [\n"
            "    \"douyin\"\n"
            "  ],\n"
            "  \"parameters\": {\n"
            "    \"douyin_app_id\": \"a\\u0026b+\\\"c\\\"\",\n"
            "    \"douyin_osdk_type\": \"\\u003c\\\\x\\u003e\",\n"
            "    \"norvex_account_nvs_app_id\": "
            "\"{\\\"android\\\":\\\"A1\\\",\\\"ios\\\":\\\"I1\\\"}\",\n"
            "    \"norvex_account_nvs_app_key\": \"k\",\n"
            "    \"norvex_account_nvs_provider\": \"tencentcloud_v2\",\n"
            "    \"sdk_ios_version\": \"2.1.0\"\n"
            "  },\n"
            "  \"theme\": {\n"
            "    \"primary_color\": \"#FF6600\"\n"
            "  }\n"
            "}");
}

TEST_F(IOSCommands, SetupWithoutADataDirectoryUsesATemporaryOne) {
  const RunResult r = Mivra({"ios", "setup"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the start of the folder's name is compared, since what follows "mivra_" is not fixed
  // here.
  EXPECT_NE(
      r.out.find("Mivra CLI is using the following directory for data: " + Path("tmp") + "/mivra_"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists("project/MivraSDK.json"));
  // The temporary build data must be gone after a successful run too, not only after a failed one.
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(IOSCommands, BadInputFailsAndLeavesNoTemporaryFolder) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ios", "init", "--data-dir", ""}, "Error: the data-dir should not be empty string\n"},
      {{"ios", "init", "--data-dir", Path("nowhere")},
       "Error: stat " + Path("nowhere") + ": no such file or directory\n"},
      {{"ios", "setup", "--data-dir", Path("data")},
       "Error: open " + Path("data") + "/ios/app_store/distro.json: no such file or directory\n"},
  };
  // These cases fail on an empty path, a missing folder and a folder without build data, in that
  // order. The service is still answering normally here; its failure is set up only after the
  // loop.
  for (const auto& c : cases) {
    const RunResult r = Mivra(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  service_->Fail("/v1/build/distros?platform=ios", 500, R"({"error":"boom","message":"down"})",
                 {{"x-trace-id", "t-9"}});
  // Without --data-dir setup has to ask the service, so the failing route ends it before anything
  // reaches the project.
  const RunResult r = Mivra({"ios", "setup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: ErrorCode: boom, Message: down, TraceId: t-9\n");
  EXPECT_FALSE(Exists("project/MivraSDK.json"));
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace mivra::test
