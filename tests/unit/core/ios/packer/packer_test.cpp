#include "core/ios/packer/packer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ios/packer/template.hpp"
#include "support/test_support.hpp"

namespace mivra::core::ios::packer {
namespace {
namespace fs = std::filesystem;

using IOSProject = test::WorkingDirTest;

TEST_F(IOSProject, DouyinDistroWritesBothFiles) {
  // "sdk" and "game" must not appear among the domains written, the absent theme becomes null, and
  // the missing debug mode becomes an empty string.
  PackRequest request{
      "app_store",
      {"sdk", "douyin", "game"},
      base::StringMap{
          {"douyin_app_id", "a&b+\"c\""}, {"douyin_osdk_type", "<x>'y'"}, {"other", "<kept>"}},
      std::nullopt};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Pack(request).ok());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(out, "generated UOPSDKConfig.json, filePath = " + cwd +
                     "/UOPSDKConfig.json\n"
                     "finished setup for app_store, filepath=" +
                     cwd + "/MivraSDK.json\n");
  EXPECT_EQ(Read("MivraSDK.json"),
            "{\n"
            "  \"distro\": \"app_store\",\n"
            "  \"domains\": [\n"
            "    \"douyin\"\n"
            "  ],\n"
            "  \"parameters\": {\n"
            "    \"douyin_app_id\": \"a\\u0026b+\\\"c\\\"\",\n"
            "    \"douyin_osdk_type\": \"\\u003cx\\u003e'y'\",\n"
            "    \"other\": \"\\u003ckept\\u003e\"\n"
            "  },\n"
            "  \"theme\": null\n"
            "}");
  EXPECT_EQ(Read("UOPSDKConfig.json"),
            "{\n"
            "  \"app_id\": \"a&amp;b&#43;&#34;c&#34;\",\n"
            "  \"osdk_type\": \"&lt;x&gt;&#39;y&#39;\",\n"
            "  \"debug_mode\": \"\"\n"
            "}");
}

TEST_F(IOSProject, SdkAndGameOnlyGiveAnEmptyListAndNoDouyinFile) {
  // An empty map is written as {}, and the domain list, empty once both names are dropped, as []
  // rather than null.
  PackRequest request{"app_store", {"sdk", "game"}, base::StringMap{}, base::StringMap{{"c", "1"}}};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Pack(request).ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Read("MivraSDK.json"),
            "{\n  \"distro\": \"app_store\",\n  \"domains\": [],\n  \"parameters\": {},\n"
            "  \"theme\": {\n    \"c\": \"1\"\n  }\n}");
  EXPECT_FALSE(Exists("UOPSDKConfig.json"));
}

TEST(HTMLEscape, OnlyTheListedCharactersChange) {
  // The length 9 is given because the string holds a NUL, which would otherwise end it after "d".
  // The NUL turns into the three bytes of U+FFFD. The expected text is split before "e" because
  // "e" is a hex digit and would be read as part of \xBD.
  EXPECT_EQ(HTMLEscape(std::string("a\\b\nc\td\0e", 9)),
            "a\\b\nc\td\xEF\xBF\xBD"
            "e");
  EXPECT_EQ(HTMLEscape("\"&'+<>"), "&#34;&amp;&#39;&#43;&lt;&gt;");
  // A "{{" that is never closed is an error, not plain text.
  EXPECT_FALSE(RenderTemplate("{{open", {}).ok());
}

TEST_F(IOSProject, UnwritableProjectFails) {
  fs::create_directory("MivraSDK.json");  // a folder where the file goes
  testing::internal::CaptureStdout();
  // The douyin domain is requested so that the second file would be due; its absence then shows
  // that the failure left no half-finished setup.
  const Status st = Pack({"app_store", {"douyin"}, std::nullopt, std::nullopt});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(Exists("UOPSDKConfig.json"));
}

}  // namespace
}  // namespace mivra::core::ios::packer
