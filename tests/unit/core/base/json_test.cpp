/*
 * Pins the exact text WriteJSON produces and what the parsers and typed readers accept. Text is
 * parsed first; the readers then take one key from the parsed value, fill an output variable and
 * report failure through their result. The nesting limit is checked through both parse functions,
 * since each must give the same error.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

namespace mivra::core::base {
namespace {

TEST(WriteJSON, RecordOrderSortedMapsAndNoFinalLineFeed) {
  JsonValue record = JsonValue::object();
  record["distro"] = "alpha";
  // An empty optional is written as null, while the empty vector below becomes [], so the two
  // states stay distinct in the output.
  record["domains"] = ToJSON(std::optional<std::vector<std::string>>{});
  record["list"] = ToJSON(std::vector<std::string>{});
  // The pairs are given as b, a and expected as a, b: the output does not depend on the order of
  // insertion.
  record["parameters"] = ToJSON(StringMap{{"b", "2"}, {"a", "1"}});
  record["theme"] = ToJSON(StringMap{});
  EXPECT_EQ(WriteJSON(record),
            "{\n"
            "  \"distro\": \"alpha\",\n"
            "  \"domains\": null,\n"
            "  \"list\": [],\n"
            "  \"parameters\": {\n"
            "    \"a\": \"1\",\n"
            "    \"b\": \"2\"\n"
            "  },\n"
            "  \"theme\": {}\n"
            "}");
}

TEST(WriteJSON, EscapesLikeTheReadersOfOurFilesExpect) {
  struct Case {
    std::string in, out;
  };
  // Besides what JSON itself requires, the writer escapes <, >, & and the separators U+2028 and
  // U+2029. Other valid UTF-8 passes through unchanged, and the invalid byte 0xff becomes the
  // escape for U+FFFD instead of an error.
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"\\", R"("q\"\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"bad\xff", R"("bad\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteJSON(JsonValue(c.in)), c.out) << c.in;
}

TEST(ReadJSON, StrictKindsLenientKeys) {
  auto value = ParseJSON(R"({"name":"x","extra":1,"list":["a",null],"map":{"k":"v"}})");
  ASSERT_TRUE(value.ok());
  std::string name = "unchanged", missing = "unchanged";
  std::optional<std::vector<std::string>> list;
  std::optional<StringMap> map;
  EXPECT_TRUE(ReadString(*value, "name", name).ok());
  // A missing key counts as success and leaves the output alone, so a caller can set a default
  // before reading.
  EXPECT_TRUE(ReadString(*value, "missing", missing).ok());
  EXPECT_TRUE(ReadStringList(*value, "list", list).ok());
  EXPECT_TRUE(ReadStringMap(*value, "map", map).ok());
  EXPECT_EQ(name, "x");
  EXPECT_EQ(missing, "unchanged");
  // The null element was read as an empty string; it is neither dropped nor refused.
  EXPECT_EQ(*list, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(map->at("k"), "v");

  auto number_in_map = ParseJSON(R"({"parameters":{"a":1}})");
  std::optional<StringMap> parameters;
  const auto st = ReadStringMap(*number_in_map, "parameters", parameters);
  ASSERT_FALSE(st.ok());
  // The message must hold the path to the bad entry, map key included, not just the name of the
  // map.
  EXPECT_NE(st.error().Message().find("parameters.a"), std::string::npos);
  EXPECT_FALSE(ReadString(*number_in_map, "parameters", name).ok());
}

TEST(ReadJSON, ParseErrorsAndFirstValue) {
  EXPECT_FALSE(ParseJSON("").ok());
  EXPECT_FALSE(ParseJSON("{} trailing").ok());
  // The same kind of trailing text that ParseJSON refuses above is ignored here, because reading
  // stops after the first value.
  auto first = ParseFirstJSONValue("{\"a\":\"b\"} trailing");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)["a"], "b");
}

TEST(ParseJSON, NestingPastTheLimitIsOneClearErrorAtAnyDepth) {
  // Puts depth openers before the inner text and as many closers after it: depth 2 with '[' and
  // "1" gives [[1]], and with '{' each level is the value of a key "k".
  const auto nested = [](size_t depth, char open, char close, std::string_view inner) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : "[";
    text += inner;
    text.append(depth, close);
    return text;
  };
  struct Case {
    std::string name, text;
    bool accepted;
  };
  // The first four cases sit on both sides of the limit, so a shift by one fails. The last one is
  // never closed, yet must report its depth and not the missing brackets.
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(kMaxJSONDepth, '[', ']', "1"), true},
      {"objects at the limit", nested(kMaxJSONDepth, '{', '}', "\"v\""), true},
      {"arrays one past", nested(kMaxJSONDepth + 1, '[', ']', "1"), false},
      {"objects one past", nested(kMaxJSONDepth + 1, '{', '}', "null"), false},
      // A signing key nested like the probe that used to overflow the stack.
      {"sixty thousand levels",
       R"({"platform":"android","signing_key":)" + nested(60000, '{', '}', "{}") + "}", false},
      {"unclosed and deep", std::string(200000, '['), false},
  };
  for (const auto& c : cases) {
    for (const bool first_only : {false, true}) {
      auto value = first_only ? ParseFirstJSONValue(c.text + " trailing") : ParseJSON(c.text);
      if (c.accepted) {
        ASSERT_TRUE(value.ok()) << c.name << ": " << value.error().Message();
        // The accepted tree can be copied and printed without trouble.
        const nlohmann::json copy = *value;
        EXPECT_EQ(copy, *value) << c.name;
      } else {
        ASSERT_FALSE(value.ok()) << c.name;
        // The number is spelled out here while the cases use kMaxJSONDepth, so a change of the
        // limit needs a change of this text too.
        EXPECT_EQ(value.error().Message(), "invalid JSON: values nested more than 512 levels deep")
            << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace mivra::core::base
