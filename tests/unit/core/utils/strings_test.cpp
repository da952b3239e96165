#include "core/utils/strings.hpp"

#include <gtest/gtest.h>

namespace mivra::core::utils {
namespace {

TEST(Quote, EscapesLikeFormatQ) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("tencentcloud_v2"), "\"tencentcloud_v2\"");
  EXPECT_EQ(Quote("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");
}

TEST(IsPlainPathComponent, RefusesEverythingThatIsNotOneName) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/", "../x"}) {
    EXPECT_FALSE(IsPlainPathComponent(bad)) << bad;
  }
  for (const char* good : {"alpha", "a.b", "...", "com.example.game", ".hidden"}) {
    EXPECT_TRUE(IsPlainPathComponent(good)) << good;
  }
}

TEST(BracketedArgs, JoinsWithSingleSpaces) {
  EXPECT_EQ(BracketedArgs({"./gradlew", "assembleRelease", "--stacktrace"}),
            "[./gradlew assembleRelease --stacktrace]");
}

}  // namespace
}  // namespace mivra::core::utils
