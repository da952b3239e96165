/*
 * Checks the resources packed for the Android SDK: the MivraSDK.json configuration, the theme
 * colours and the launcher icon. Each test builds a DistroPacker by hand, runs either
 * packSourceSets, which covers all three, or a single step, and reads the results back from the
 * temporary folder. The printed lines are compared too, because a skipped step leaves no file and
 * shows only there.
 */
#include "core/android/packer/sdk_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/android/packer/packer.hpp"
#include "packer_fixture.hpp"

namespace mivra::core::android::packer {
namespace {

using ::testing::HasSubstr;

class SDKResourcesTest : public PackerTest {
 protected:
  // A packer made by hand: data directory "data", distro "alpha".
  DistroPacker Packer(const std::vector<std::string>& domains, base::StringMap parameters,
                      std::optional<base::StringMap> theme, std::string icon = "") const {
    DistroPacker p;
    p.dataDir = Path("data");
    p.distroDir = Path("data/alpha");
    auto resolved = GetDistroDomains(domains);
    // A fatal assertion returns without a value, which does not compile in a function that returns
    // a packer, hence EXPECT.
    EXPECT_TRUE(resolved.ok());
    p.domains = *resolved;
    p.options.DistroName = "alpha";
    p.options.VariantMode = "channel";
    p.options.Parameters = std::move(parameters);
    p.options.Theme = std::move(theme);
    p.options.Icon = std::move(icon);
    return p;
  }
};

TEST_F(SDKResourcesTest, SDKConfigurationFile) {
  // "game" and "thinking_data" are left out of the written domains, and the version parameter of
  // thinking_data goes with its domain. The remaining domains come out sorted, so "weixin", given
  // first, ends up after "sdk".
  const DistroPacker p = Packer({"weixin", "thinking_data", "game", "sdk"},
                                {{"sdk_android_version", "1.4.0"},
                                 {"sdk_android_version_thinking_data", "9"},
                                 {"sdk_android_version_weixin", "6.8.0"},
                                 {"game_name", "Demo <Alpha> & Co"}},
                                std::nullopt);
  // A failing ASSERT here leaves only the lambda; the checks after it still run.
  std::string printed = Printed([&] { ASSERT_TRUE(p.packSourceSets().ok()); });
  EXPECT_EQ(Read("MivraSDK/assets/MivraSDK.json"),
            "{\n"
            "  \"distro\": \"alpha\",\n"
            "  \"variant_mode\": \"channel\",\n"
            "  \"domains\": [\n"
            "    \"sdk\",\n"
            "    \"weixin\"\n"
            "  ],\n"
            "  \"parameters\": {\n"
            "    \"game_name\": \"Demo \\u003cAlpha\\u003e \\u0026 Co\",\n"
            "    \"sdk_android_version\": \"1.4.0\",\n"
            "    \"sdk_android_version_weixin\": \"6.8.0\"\n"
            "  },\n"
            "  \"theme\": null\n"
            "}");
  // The mask asks only that these bits are set, so a umask that also leaves group write permission
  // passes.
  EXPECT_EQ(test::FileMode(Path("MivraSDK/assets/MivraSDK.json")) & 0644, 0644);
  EXPECT_EQ(printed, "skip generated icon\nskip generate theme colors: theme is empty\n");
  // The configuration is the only thing written: the skipped icon and colours leave nothing
  // behind.
  EXPECT_EQ(Snapshot("MivraSDK").size(), 1u);

  // Only "game", no parameters, an empty theme: [] and {} rather than null.
  const DistroPacker game = Packer({"game"}, {}, base::StringMap{});
  printed = Printed([&] { ASSERT_TRUE(game.packSourceSets().ok()); });
  EXPECT_EQ(Read("MivraSDK/assets/MivraSDK.json"),
            "{\n"
            "  \"distro\": \"alpha\",\n"
            "  \"variant_mode\": \"channel\",\n"
            "  \"domains\": [],\n"
            "  \"parameters\": {},\n"
            "  \"theme\": {}\n"
            "}");
  // An empty theme is reported like an absent one, although the JSON tells the two apart.
  EXPECT_THAT(printed, HasSubstr("skip generate theme colors: theme is empty\n"));
}

TEST_F(SDKResourcesTest, ThemeColours) {
  // Only keys ending in "_color" become elements, which drops "banner_url" and "Color". The prefix
  // "android_" is replaced by "mivra_", while other names stay. A value is not checked for being a
  // colour: "a&b<c>" is merely escaped for XML.
  const base::StringMap theme{{"android_primary_color", "#FF6600"},
                              {"accent_color", "#00FF00"},
                              {"banner_url", "https://x/banner.png"},
                              {"Color", "#000000"},
                              {"text_color", "a&b<c>"}};
  const DistroPacker p = Packer({"sdk"}, {}, theme);
  const std::string printed = Printed([&] { ASSERT_TRUE(p.packThemeColors("MivraSDK").ok()); });
  EXPECT_EQ(
      printed,
      "finish generate theme colors, filepath = MivraSDK/res/values/mivra_custom_values.xml\n");
  EXPECT_EQ(Read("MivraSDK/res/values/mivra_custom_values.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<resources>\n"
            "    <color name=\"accent_color\">#00FF00</color>\n"
            "    <color name=\"mivra_primary_color\">#FF6600</color>\n"
            "    <color name=\"text_color\">a&amp;b&lt;c&gt;</color>\n"
            "</resources>\n");

  // The whole theme still reaches MivraSDK.json.
  ASSERT_TRUE(p.packMivraSDKJson("MivraSDK").ok());
  EXPECT_THAT(Read("MivraSDK/assets/MivraSDK.json"),
              HasSubstr("\"banner_url\": \"https://x/banner.png\""));

  const DistroPacker no_colours = Packer({"sdk"}, {}, base::StringMap{{"banner_url", "x"}});
  EXPECT_EQ(Printed([&] { ASSERT_TRUE(no_colours.packThemeColors("other").ok()); }),
            "skip generate theme colors: no color fields in theme\n");
  // The check for colour fields comes before any folder is created.
  EXPECT_FALSE(Exists("other"));
}

TEST_F(SDKResourcesTest, IconIsCopiedByteForByte) {
  // The length is given because the header ends in two zero bytes, at which a plain C string would
  // stop. Four characters come from "\x89PNG", four from the line-ending bytes around \x1a and two
  // are zeros, ten in all.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "not checked";
  Write("data/alpha/game_icon.png", png);
  // The icon name is relative to the distro's folder, data/alpha, whatever its name there; the
  // copy has a fixed name.
  const DistroPacker p = Packer({"sdk"}, {}, std::nullopt, "game_icon.png");
  ASSERT_TRUE(p.packIconFile("MivraSDK").ok());
  EXPECT_EQ(Read("MivraSDK/res/mipmap-xxhdpi/mivrasdk_ic_launcher.png"), png);

  const DistroPacker missing = Packer({"sdk"}, {}, std::nullopt, "other.png");
  // Run through packSourceSets to show that a missing icon fails the whole step, unlike an empty
  // icon name, which is merely skipped.
  const auto st = missing.packSourceSets();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message().rfind(
                "error reading source file: open " + Path("data/alpha/other.png"), 0),
            0u)
      << st.error().Message();
  EXPECT_TRUE(st.error().IsNotFound());
}

}  // namespace
}  // namespace mivra::core::android::packer
