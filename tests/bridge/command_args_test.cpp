// Reading one argument value under each type, at the edges of each range.
// Values are parsed from JSON text, as they arrive from a page, so that 2.0
// is a floating-point number and 9223372036854775808 an unsigned integer.

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "bridge/args.h"

namespace murla::bridge {
namespace {

struct ValueCase {
  ArgDecl decl;
  const char* json;
  // Empty: the value is read; otherwise the reader's message.
  const char* error;
};

TEST(CommandArgsTest, ValuesAreReadOrRefusedByType) {
  const ValueCase cases[] = {
      // text
      {text("k"), R"("")", ""},
      {text("k"), R"("标点 \"q\"")", ""},
      {text("k"), "null", "invalid type: null, expected a string"},
      {text("k"), "1", "invalid type: integer `1`, expected a string"},
      {text("k"), "[\"a\"]", "invalid type: array, expected a string"},
      // i64
      {i64("k"), "-9223372036854775808", ""},
      {i64("k"), "9223372036854775807", ""},
      {i64("k"), "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {i64("k"), "1.5", "invalid type: floating point `1.5`, expected i64"},
      {i64("k"), "2.0", "invalid type: floating point `2.0`, expected i64"},
      {i64("k"), "1e3", "invalid type: floating point `1000.0`, expected i64"},
      {i64("k"), R"("7")", R"(invalid type: string "7", expected i64)"},
      {i64("k"), "true", "invalid type: boolean `true`, expected i64"},
      // u64
      {u64("k"), "0", ""},
      {u64("k"), "18446744073709551615", ""},
      {u64("k"), "-1", "invalid value: integer `-1`, expected u64"},
      {u64("k"), "3.0", "invalid type: floating point `3.0`, expected u64"},
      {u64("k"), "null", "invalid type: null, expected u64"},
      // u32
      {u32("k"), "4294967295", ""},
      {u32("k"), "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {u32("k"), "-1", "invalid value: integer `-1`, expected u32"},
      // bool
      {boolean("k"), "false", ""},
      {boolean("k"), R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {boolean("k"), "0", "invalid type: integer `0`, expected a boolean"},
      // JSON takes anything, null included
      {json("k"), "null", ""},
      {json("k"), "[1,{\"a\":2.5}]", ""},
      // records are objects; their fields are not looked at here
      {record("k", "AppContext"), "{}", ""},
      {record("k", "AppContext"), "null", "invalid type: null, expected an object (AppContext)"},
      {record("k", "AppContext"), "[]", "invalid type: array, expected an object (AppContext)"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(arg_type_name(c.decl.type)) + " " + c.json);
    const auto read = read_value(c.decl, Json::parse(c.json));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read.ok()) << read.error().text;
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().text, c.error);
    }
  }
}

TEST(CommandArgsTest, ReadValuesKeepTheirType) {
  const auto max_u64 = read_value(u64("k"), Json::parse("18446744073709551615"));
  ASSERT_TRUE(max_u64.ok());
  EXPECT_EQ(std::get<std::uint64_t>(max_u64.value()), std::numeric_limits<std::uint64_t>::max());

  const auto min_i64 = read_value(i64("k"), Json::parse("-9223372036854775808"));
  ASSERT_TRUE(min_i64.ok());
  EXPECT_EQ(std::get<std::int64_t>(min_i64.value()), std::numeric_limits<std::int64_t>::min());

  const auto small_i64 = read_value(i64("k"), Json::parse("42"));  // parsed as unsigned
  ASSERT_TRUE(small_i64.ok());
  EXPECT_EQ(std::get<std::int64_t>(small_i64.value()), 42);

  const auto raw = read_value(json("k"), Json::parse(R"({"b":1,"a":null})"));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(compact_json(std::get<Json>(raw.value())), R"({"b":1,"a":null})");
}

TEST(CommandArgsTest, ArgumentsAreReadInOrderAndTheFirstFailureEndsTheRead) {
  const ArgDecl decls[] = {text("sessionId"), i64("updatedAt"), optional(u32("sampleRate"))};
  struct Case {
    const char* payload;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {R"({"sessionId":"s","updatedAt":5})", ""},
      {R"({"sessionId":"s","updatedAt":5,"sampleRate":null,"other":[]})", ""},
      {R"({"updatedAt":1.5})",
       "invalid args `sessionId` for command `cmd`: command cmd missing required key sessionId"},
      {R"({"sessionId":null,"updatedAt":1.5})",
       "invalid args `sessionId` for command `cmd`: invalid type: null, expected a string"},
      {R"({"sessionId":"s","updatedAt":1.5,"sampleRate":-1})",
       "invalid args `updatedAt` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
      {R"({"sessionId":"s","updatedAt":null})",
       "invalid args `updatedAt` for command `cmd`: invalid type: null, expected i64"},
      {R"({"sessionId":"s","updatedAt":0,"sampleRate":"16000"})",
       R"(invalid args `sampleRate` for command `cmd`: invalid type: string "16000", expected u32)"},
      // A payload that is not an object has no keys.
      {"[]", "invalid args `sessionId` for command `cmd`: command cmd missing required key sessionId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto read = read_arguments("cmd", decls, Json::parse(c.payload));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(read.ok()) << read.error().text;
      ASSERT_EQ(read.value().size(), 3u);
      EXPECT_EQ(std::get<std::string>(read.value()[0]), "s");
      EXPECT_TRUE(std::holds_alternative<std::monostate>(read.value()[2]));
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace murla::bridge
