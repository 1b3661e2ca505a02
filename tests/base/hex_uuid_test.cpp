#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/uuid.h"

namespace murla {
namespace {

TEST(HexTest, WritesLowerCaseAndReadsEitherCase) {
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(hex_digit_value(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(UuidTest, FormsReadAndTheHyphenatedFormAlone) {
  struct Case {
    const char* text;
    bool any_form;
    bool hyphenated;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true, true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true, true},
      {"0f8fad5bd9cb469fa16570867728950e", true, false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true, false},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_uuid(c.text), c.any_form);
    EXPECT_EQ(is_hyphenated_uuid(c.text), c.hyphenated);
  }
  EXPECT_EQ(parse_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}")->hyphenated(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

}  // namespace
}  // namespace murla
