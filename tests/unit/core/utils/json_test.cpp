/*
 * Pins down the exact JSON text that goes out and how tolerantly JSON is read back in. Values
 * built by hand or through ToJSON go to WriteJSON, whose output is compared byte for byte,
 * including indentation and escapes. In the other direction, parsed text goes to the Read
 * functions, which return a status and fill an output argument, so the tests look at both.
 */
#include "core/utils/json.hpp"

#include <gtest/gtest.h>

namespace mivra::core::utils {
namespace {

TEST(WriteJSON, RecordOrderSortedMapsAndNoFinalLineFeed) {
  JsonValue record = JsonValue::object();
  record["distro"] = "alpha";
  record["domains"] = ToJSON(std::optional<std::vector<std::string>>{});
  record["list"] = ToJSON(std::vector<std::string>{});
  // The map's pairs are listed as b, a and must be written as a, b.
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
  EXPECT_TRUE(ReadString(*value, "missing", missing).ok());
  EXPECT_TRUE(ReadStringList(*value, "list", list).ok());
  EXPECT_TRUE(ReadStringMap(*value, "map", map).ok());
  EXPECT_EQ(name, "x");
  EXPECT_EQ(missing, "unchanged");
  // A null element of a list becomes an empty string, so the list keeps its length of two.
  EXPECT_EQ(*list, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(map->at("k"), "v");

  auto number_in_map = ParseJSON(R"({"parameters":{"a":1}})");
  std::optional<StringMap> parameters;
  const auto st = ReadStringMap(*number_in_map, "parameters", parameters);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("parameters.a"), std::string::npos);
  // A missing key succeeds and leaves the target alone, but a key that holds an object where a
  // string is wanted is an error.
  EXPECT_FALSE(ReadString(*number_in_map, "parameters", name).ok());
}

TEST(ReadJSON, ParseErrorsAndFirstValue) {
  EXPECT_FALSE(ParseJSON("").ok());
  EXPECT_FALSE(ParseJSON("{} trailing").ok());
  // Trailing text like that refused by ParseJSON above does no harm here, since reading stops
  // after the first complete value.
  auto first = ParseFirstJSONValue("{\"a\":\"b\"} trailing");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)["a"], "b");
}

}  // namespace
}  // namespace mivra::core::utils
