#include "base/json.h"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(JsonTest, IntegerRuleAcceptsOnlyPlainNumbersThatFitSignedSixtyFourBits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"7", 7},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"7.5", std::nullopt},
      {"2.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json_integer(*parsed), c.expected);
  }
}

TEST(JsonTest, CanonicalTextSortsMembersAtEveryDepthWhileCompactKeepsOrder) {
  const auto value = parse_json(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"B":true})");
  ASSERT_TRUE(value);
  EXPECT_EQ(canonical_json(*value), R"({"B":true,"a":{"c":null,"z":[{"x":2,"y":1}]},"b":1})");
  EXPECT_EQ(compact_json(*value), R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"B":true})");
}

TEST(JsonTest, ParseRejectsTrailingTextAndQuotedEscapes) {
  EXPECT_FALSE(parse_json("{} x"));
  EXPECT_FALSE(parse_json("not json"));
  EXPECT_EQ(quoted(R"(/home/a "b"\c)"), R"("/home/a \"b\"\\c")");
}

}  // namespace
}  // namespace murla
