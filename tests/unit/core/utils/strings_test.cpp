/*
 * Checks the string helpers against tables of input and expected result. Quote and EscapeControl
 * both turn control bytes into printable escapes, but Quote also adds quotation marks and escapes
 * quotes and backslashes, while EscapeControl leaves those as they are. IsValidUtf8 and
 * IsPlainPathComponent answer yes or no, so each has accepted and refused samples. BracketedArgs
 * joins a list into one line.
 */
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
  // A well-formed multi-byte character stays as it is, while the lone byte 0xff above is written
  // as an escape.
  EXPECT_EQ(Quote("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");
}

TEST(EscapeControl, EscapesOnlyWhatATerminalWouldObey) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Alpha store", "Alpha store"},
      // Quotes, backslashes and other scripts are text, not control characters.
      {"say \"hi\" \\ \xe4\xb8\xad", "say \"hi\" \\ \xe4\xb8\xad"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\a"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      // C1 controls (CSI as U+009B) and bytes that are not UTF-8.
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"\x9b"
       "2J\xff",
       "\\x9b2J\\xff"},
  };
  // The input is shown through Quote so that a failure message has its control bytes in readable
  // form.
  for (const auto& c : cases) EXPECT_EQ(EscapeControl(c.in), c.want) << Quote(c.in);
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  // The elements are std::string and not char pointers, so the last sample keeps its NUL as a
  // fourth byte.
  for (const std::string& good : std::initializer_list<std::string>{
           "", "plain", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80",
           std::string("nul\0", 4)}) {
    EXPECT_TRUE(IsValidUtf8(good)) << Quote(good);
  }
  for (const char* bad :
       {"\xff", "\xc3", "a\xc3(", "\xc0\xaf" /* overlong "/" */, "\xed\xa0\x80" /* surrogate */,
        "\xf4\x90\x80\x80" /* past U+10FFFF */, "\xe6\x97"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << Quote(bad);
  }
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
