// The variants file of a batch gen-variant and the output-name template.
#include "core/vasdolly/variants_file.hpp"

#include <gtest/gtest.h>

namespace mivra::core::vasdolly {
namespace {

// The defaulted comparison lets a case check a whole file's result with one EXPECT_EQ over
// vectors, line numbers included.
struct Want {
  size_t line;
  std::string variant, sub_variant;
  bool operator==(const Want&) const = default;
};

// A parse failure is recorded with its message and gives back an empty list, so the caller's
// comparison still runs. EXPECT is used because ASSERT cannot return from a function that gives
// back a value.
std::vector<Want> Parsed(const std::string& text) {
  auto lines = ParseVariantsFile(text, "v.txt");
  EXPECT_TRUE(lines.ok()) << lines.error().Message();
  std::vector<Want> out;
  if (!lines) return out;
  for (const auto& l : *lines) out.push_back({l.Line, l.Variant, l.SubVariant});
  return out;
}

// Line numbers count every physical line from 1, since error messages point users to them. In the
// third case, two lines come before alpha (3) and two blank ones and a comment before beta, which
// is therefore 7 and not 4.
TEST(ParseVariantsFile, LinesAreVariantsWithAnOptionalSubVariant) {
  const struct {
    std::string what, text;
    std::vector<Want> want;
  } cases[] = {
      {"LF, a last line without its end",
       "alpha\nbeta\tspring\ngamma",
       {{1, "alpha", ""}, {2, "beta", "spring"}, {3, "gamma", ""}}},
      {"CRLF", "alpha\r\nbeta\tspring\r\n", {{1, "alpha", ""}, {2, "beta", "spring"}}},
      {"blank lines and comments are skipped but counted",
       "# campaigns\n\nalpha\n   \n\t\n  # indented comment\nbeta\n",
       {{3, "alpha", ""}, {7, "beta", ""}}},
      {"fields trimmed as --variant is",
       "  alpha \t  spring sale \r\n",
       {{1, "alpha", "spring sale"}}},
      {"an empty sub-variant is none", "alpha\t\nbeta\t   \n", {{1, "alpha", ""}, {2, "beta", ""}}},
      {"a byte-order mark before the first line",
       "\xEF\xBB\xBF"
       "alpha\n",
       {{1, "alpha", ""}}},
      {"non-ASCII letters, commas and spaces", "été,ü x\t日本\n", {{1, "été,ü x", "日本"}}},
      {"a # inside a variant is text", "a#1\n", {{1, "a#1", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parsed(c.text), c.want);
  }
}

TEST(ParseVariantsFile, BadLinesAreNamedByFileAndLine) {
  const std::string invalid =
      ": it must not contain \"&\", \"=\", \"/\", \"\\\" or control characters";
  const struct {
    std::string text, error;
  } cases[] = {
      {"alpha\nbeta\n\xff\xfe\n", "v.txt:3: not valid UTF-8"},
      {"alpha\n\xC0\xAF\n", "v.txt:2: not valid UTF-8"},  // an overlong "/"
      {"# only a comment\n\n", "v.txt: no variants in the file"},
      {"", "v.txt: no variants in the file"},
      {"alpha\n\tspring\n", "v.txt:2: empty variant"},
      {"a\tb\tc\n",
       "v.txt:1: more than two fields (a line is a variant, or a variant, a tab and a "
       "sub-variant)"},
      {"\n\na&b\n", "v.txt:3: invalid variant \"a&b\"" + invalid},
      {"alpha\tx=y\n", "v.txt:1: invalid sub-variant \"x=y\"" + invalid},
      {"../alpha\n", "v.txt:1: invalid variant \"../alpha\"" + invalid},
      {"al\rpha\n", "v.txt:1: invalid variant \"al\\rpha\"" + invalid},
  };
  for (const auto& c : cases) {
    auto lines = ParseVariantsFile(c.text, "v.txt");
    ASSERT_FALSE(lines.ok()) << c.error;
    EXPECT_EQ(lines.error().Message(), c.error);
  }
}

// {base} is the source's file name with its extension and {basename} the name without it, so an
// extension written after {basename} replaces the source's: game.APK becomes game_a_b.apk. Other
// text is kept as it is, and a placeholder may come twice.
TEST(NameTemplate, PlaceholdersAndTheDefaultNames) {
  const struct {
    std::string templ, variant, sub_variant, apk, want;
  } cases[] = {
      {"", "alpha", "", "build/app-release.apk", "alpha_app-release.apk"},
      {"", "alpha", "beta", "build/app-release.apk", "alpha-beta_app-release.apk"},
      {"{basename}-{variant}.apk", "alpha", "", "build/game.apk", "game-alpha.apk"},
      {"{basename}_{variant}_{subvariant}.apk", "a", "b", "/x/game.APK", "game_a_b.apk"},
      {"{base}", "a", "b", "game.zip", "game.zip"},
      {"{basename}.signed", "a", "", "game.zip", "game.zip.signed"},
      {"{variant}{variant}", "a", "", "g.apk", "aa"},
      {"plain.apk", "a", "", "g.apk", "plain.apk"},
  };
  for (const auto& c : cases) {
    auto names = NameTemplate::Parse(c.templ);
    ASSERT_TRUE(names.ok()) << names.error().Message();
    // An empty template is what selects the default name; a template equal in effect would not
    // count as the default.
    EXPECT_EQ(names->IsDefault(), c.templ.empty());
    EXPECT_EQ(names->Format(c.variant, c.sub_variant, c.apk), c.want) << c.templ;
  }
}

// Templates fail in Parse, before a variant is known. An empty pair of braces is read as a
// placeholder with an empty name, so it is reported as unknown and not as a stray brace.
TEST(NameTemplate, UnknownPlaceholdersAndStrayBracesAreRefused) {
  const std::string stray =
      "a brace that is not part of a placeholder ({variant}, {subvariant}, {base}, {basename})";
  const struct {
    std::string templ, error;
  } cases[] = {
      {"{channel}.apk",
       "invalid --name-template \"{channel}.apk\": unknown placeholder {channel} "
       "(known: {variant}, {subvariant}, {base}, {basename})"},
      {"{}.apk",
       "invalid --name-template \"{}.apk\": unknown placeholder {} (known: {variant}, "
       "{subvariant}, {base}, {basename})"},
      {"{variant.apk", "invalid --name-template \"{variant.apk\": " + stray},
      {"variant}.apk", "invalid --name-template \"variant}.apk\": " + stray},
  };
  for (const auto& c : cases) {
    auto names = NameTemplate::Parse(c.templ);
    ASSERT_FALSE(names.ok()) << c.templ;
    EXPECT_EQ(names.error().Message(), c.error);
  }
}

// The key serves to find clashing outputs: on a file system that ignores case, two such names
// would be one file. Punctuation still tells names apart, and a lower-case accented name comes
// through unchanged.
TEST(OutputNameKey, NamesThatDifferOnlyInCaseShareAKey) {
  EXPECT_EQ(OutputNameKey("Alpha_App.APK"), OutputNameKey("alpha_app.apk"));
  EXPECT_NE(OutputNameKey("alpha_app.apk"), OutputNameKey("alpha-app.apk"));
  EXPECT_EQ(OutputNameKey("été"), "été");
}

}  // namespace
}  // namespace mivra::core::vasdolly
