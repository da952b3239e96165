/*
 * Checks the Base64 encoder and decoder against each other, against fixed vectors and against
 * malformed text. A round trip alone would also pass if both functions shared one mistake, so the
 * fixed vectors pin the alphabet and the fill. The malformed cases pin the exact error text with
 * its byte offset.
 */
#include "core/base/base64.hpp"

#include <gtest/gtest.h>

namespace mivra::core::base {
namespace {

TEST(Base64Test, RoundTripsEveryLength) {
  std::string data;
  // The checks run before the push, so lengths 0 to 69 are tried, which covers empty input and the
  // three remainders modulo 3.
  for (int i = 0; i < 70; ++i) {
    const std::string encoded = EncodeBase64(data);
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, data);
    // The cast keeps the low eight bits: i = 0 gives 200, i = 2 gives 274 and so 18.
    data.push_back(static_cast<char>(i * 37 + 200));
  }
}

TEST(Base64Test, StandardVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(EncodeBase64(plain), encoded);
    auto decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, plain);
  }
  // Line breaks are skipped, as in PEM-like wrapping.
  auto wrapped = DecodeBase64("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(*wrapped, "foobar");
}

TEST(Base64Test, RejectsAnythingButStrictStandardForm) {
  // Offsets count from zero. Missing fill is reported at the end of the text, so "Zg" gives 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zg", "illegal base64 data at input byte 2"},        // fill missing
      {"Zg=", "illegal base64 data at input byte 3"},       // fill incomplete
      {"Z===", "illegal base64 data at input byte 1"},      // fill too early
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after the fill
      {"Zm9v-_8=", "illegal base64 data at input byte 4"},  // URL alphabet
      {"Zm 9v", "illegal base64 data at input byte 2"},     // space
      {"Zm=v", "illegal base64 data at input byte 3"},      // data inside the fill
  };
  for (const auto& [text, message] : cases) {
    auto decoded = DecodeBase64(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().Message(), message) << text;
  }
}

}  // namespace
}  // namespace mivra::core::base
