/*
 * Pins the text helpers for quoting, terminal output, UTF-8 and argument lists. Quote and
 * EscapeControl differ in scope: Quote adds quotation marks and escapes inner quotes and
 * backslashes, while EscapeControl leaves those alone. The UTF-8 tests cover both the yes-or-no
 * check and the decoder, with several of the same malformed forms.
 */
#include "core/base/strings.hpp"

#include <gtest/gtest.h>

namespace mivra::core::base {
namespace {

TEST(Quote, EscapesLikeFormatQ) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("tencentcloud_v2"), "\"tencentcloud_v2\"");
  EXPECT_EQ(Quote("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // The lone byte 0xff is not UTF-8 and is shown as an escape, while the valid three-byte
  // character below is kept as it is.
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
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
  for (const auto& c : cases) EXPECT_EQ(EscapeControl(c.in), c.want) << Quote(c.in);
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  // The list holds std::string so that the last entry keeps its NUL byte, which is valid UTF-8.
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

TEST(DecodeUtf8, ValidSequencesAndEveryKindOfInvalidOne) {
  // Length tells failure from a real NUL: both have code point 0, but NUL has length 1 and an
  // invalid sequence length 0. For "\xc3\xa9" the payload bits 00011 and 101001 join to 0xE9.
  const struct {
    std::string text;
    uint32_t code_point;
    size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xf0\x9f\x8e\xae", 0x1F3AE, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xe2\x80\xa8", 0x2028, 3},
      // Invalid: a continuation byte first, overlong forms, a surrogate,
      // beyond U+10FFFF, a sequence cut short or broken, bytes never used.
      {"\x80", 0, 0},
      {"\xc0\xaf", 0, 0},
      {"\xe0\x80\xaf", 0, 0},
      {"\xed\xa0\x80", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},
      {"\xe4\xb8", 0, 0},
      {"\xe4\x41\xad", 0, 0},
      {"\xff", 0, 0},
      {"\xf8\x88\x80\x80\x80", 0, 0},
  };
  for (const auto& c : cases) {
    const Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.CodePoint, c.code_point) << Quote(c.text);
    EXPECT_EQ(got.Length, c.length) << Quote(c.text);
  }
  // Decoding starts where it is asked to.
  const Utf8Char second = DecodeUtf8("a\xc3\xa9", 1);
  // The position counts bytes, so 1 skips the "a" and lands on the lead byte 0xc3.
  EXPECT_EQ(second.CodePoint, 0xE9u);
  EXPECT_EQ(second.Length, 2u);
}

TEST(BracketedArgs, JoinsWithSingleSpaces) {
  EXPECT_EQ(BracketedArgs({"./gradlew", "assembleRelease", "--stacktrace"}),
            "[./gradlew assembleRelease --stacktrace]");
}

}  // namespace
}  // namespace mivra::core::base
