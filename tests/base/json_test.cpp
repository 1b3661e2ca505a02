/*
 * Checks reading, depth-checking and writing JSON at the edges where the result changes. Text is
 * parsed first, and the value then goes to the integer, canonical or compact helper under test.
 * Values too deep for the parser to accept are built directly with nested_arrays.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/nested_json.h"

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
    // Even the texts expected to give no integer are valid JSON, so a nullopt below comes from
    // json_integer and not from the parser.
    ASSERT_TRUE(parsed);
    // 2.0 and 1e3 are whole in value but refused for how they are written; 9223372036854775808,
    // one past INT64_MAX, gives nullopt instead of wrapping.
    EXPECT_EQ(json_integer(*parsed), c.expected);
  }
}

TEST(JsonTest, CanonicalTextSortsMembersAtEveryDepthWhileCompactKeepsOrder) {
  const auto value = parse_json(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"B":true})");
  ASSERT_TRUE(value);
  // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(canonical_json(*value).value(), R"({"B":true,"a":{"c":null,"z":[{"x":2,"y":1}]},"b":1})");
  EXPECT_EQ(compact_json(*value), R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":null},"B":true})");
}

TEST(JsonTest, TextNestedTooDeeplyIsRefusedBeforeItIsBuilt) {
  using testing::nested_array_text;
  struct Case {
    std::string text;
    std::optional<JsonTextError> error;
  };
  // An object counts as a level like an array does. The 30,000 braces are Malformed, not TooDeep,
  // because a second brace cannot follow the first.
  const Case cases[] = {
      {nested_array_text(kMaxJsonDepth), std::nullopt},
      {R"({"a":)" + nested_array_text(kMaxJsonDepth - 1) + "}", std::nullopt},
      {nested_array_text(kMaxJsonDepth + 1), JsonTextError::TooDeep},
      {R"({"a":)" + nested_array_text(kMaxJsonDepth) + "}", JsonTextError::TooDeep},
      {std::string(30'000, '{'), JsonTextError::Malformed},
      {nested_array_text(30'000), JsonTextError::TooDeep},
      {"[1,", JsonTextError::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
    auto read = read_json_text(c.text);
    EXPECT_EQ(read.ok(), !c.error);
    if (!read) {
      EXPECT_EQ(read.error(), *c.error);
    }
  }
}

TEST(JsonTest, CanonicalTextRefusesValuesNestedTooDeeply) {
  for (const std::size_t levels : {std::size_t{129}, std::size_t{30'000}}) {
    SCOPED_TRACE(levels);
    const Json deep = testing::nested_arrays(levels);
    auto text = canonical_json(deep);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text, "JSON nested deeper than 128 levels");
    // The comparison is strict: 129 levels are deeper than 128 but not deeper than 129.
    EXPECT_TRUE(json_nested_deeper_than(deep, levels - 1));
    EXPECT_FALSE(json_nested_deeper_than(deep, levels));
  }
  EXPECT_EQ(canonical_json(testing::nested_arrays(kMaxJsonDepth)).value(), testing::nested_array_text(kMaxJsonDepth));
  // The sorted copy is built without recursion too.
  // Members are added while "b" is still null: growing an ordered object
  // copies its members (their keys are const), which would copy a deep value
  // recursively.
  Json unsorted = Json::object();
  unsorted["b"] = nullptr;
  unsorted["a"] = 1;
  unsorted["b"] = testing::nested_arrays(30'000);
  const Json sorted = sorted_members(unsorted);
  EXPECT_EQ(sorted.begin().key(), "a");
  // The object adds one level around the 30,000 arrays, so this holds only if the copy kept the
  // whole nest.
  EXPECT_TRUE(json_nested_deeper_than(sorted, 30'000));
}

TEST(JsonTest, ParseRejectsTrailingTextAndQuotedEscapes) {
  EXPECT_FALSE(parse_json("{} x"));
  EXPECT_FALSE(parse_json("not json"));
  EXPECT_EQ(quoted(R"(/home/a "b"\c)"), R"("/home/a \"b\"\\c")");
}

}  // namespace
}  // namespace murla
