// The shared record reader: one value as a C++ value, and the options of a
// record's form that no single reader uses all of.

#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace murla::json_reader {
namespace {

template <class T>
std::string refusal(const char* text) {
  auto read = read_as<T>(Json::parse(text));
  return read ? std::string() : read.error().text;
}

TEST(JsonReaderTest, ValuesAreReadAtTheEdgesOfTheirTypes) {
  using Read = std::string (*)(const char*);
  struct Case {
    Read read;
    const char* text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {refusal<std::uint8_t>, "255", ""},
      {refusal<std::uint8_t>, "256", "invalid value: integer `256`, expected u8"},
      {refusal<std::uint8_t>, "-1", "invalid value: integer `-1`, expected u8"},
      {refusal<std::uint8_t>, "true", "invalid type: boolean `true`, expected u8"},
      {refusal<std::uint32_t>, "4294967295", ""},
      {refusal<std::uint32_t>, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {refusal<std::uint32_t>, "1.0", "invalid type: floating point `1.0`, expected u32"},
      {refusal<std::uint64_t>, "18446744073709551615", ""},
      {refusal<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64"},
      {refusal<std::uint64_t>, R"("1")", "invalid type: string \"1\", expected u64"},
      {refusal<std::int64_t>, "-9223372036854775808", ""},
      {refusal<std::int64_t>, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {refusal<std::int64_t>, "1.5", "invalid type: floating point `1.5`, expected i64"},
      {refusal<double>, "1", ""},
      {refusal<double>, R"("1")", "invalid type: string \"1\", expected f64"},
      {refusal<bool>, "0", "invalid type: integer `0`, expected a boolean"},
      {refusal<std::string>, "null", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
  EXPECT_EQ(read_as<std::uint8_t>(Json::parse("255")).value(), 255);
  EXPECT_EQ(read_as<std::uint32_t>(Json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(read_as<double>(Json::parse("2")).value(), 2.0);
}

constexpr std::array<std::string_view, 3> kFields = {"a", "b", "c"};

// Reads the three fields as texts and answers the failure's text, "" when
// all were read.
std::string read_three(const char* text, const RecordForm& form) {
  const Json value = Json::parse(text);
  RecordReader r(value, form);
  r.text("a");
  r.optional_text("b");
  r.optional_text("c");
  return r.ok() ? std::string() : r.failure()->text;
}

TEST(JsonReaderTest, TheFormSaysWhatIsARecordAndHowARefusalReads) {
  const RecordForm by_struct{.name = "R", .fields = kFields, .by_position = true, .fewest_values = 2};
  const RecordForm named{
      .name = "R", .fields = kFields, .by_position = true, .fewest_values = 1, .shape = ShapeText::ObjectOrArray};
  const RecordForm suffixed{.name = "R", .fields = kFields, .field_suffix = true};
  const RecordForm strict{.name = "R", .fields = kFields, .by_position = true, .refuse_unknown = true};
  const RecordForm loose{.shape = ShapeText::None};
  struct Case {
    const char* text;
    RecordForm form;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"(["x","y"])", by_struct, ""},
      {R"(["x"])", by_struct, "invalid length 1, expected struct R with 2 or 3 elements"},
      {"[]", named, "invalid length 0, expected an array of 1, 2 or 3 fields (R)"},
      {R"(["x",null,null,null])", named, "invalid length 4, expected an array of 1, 2 or 3 fields (R)"},
      {R"({"a":"x","b":1})", suffixed, "invalid type: integer `1`, expected a string at field `b`"},
      {R"({"b":1})", suffixed, "missing field `a`"},
      {R"(["x"])", suffixed, "invalid type: array, expected struct R"},
      {R"(["x","y","z"])", strict, ""},
      {R"({"a":"x","d":1,"e":2})", strict, "unknown field `d`"},
      {R"([1,2,3])", loose, "missing field `a`"},
      // The first failure stays; the reads after it do nothing.
      {R"({"b":1,"c":2})", by_struct, "missing field `a`"},
      {R"({"a":"x","b":1,"c":2})", by_struct, "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_three(c.text, c.form), c.error) << c.text;
}

TEST(JsonReaderTest, ASilentFormFailsWithoutTextAndMayTakeNullAsAValue) {
  const RecordForm silent{.silent = true, .null_is_absent = false};
  const Json value = Json::parse(R"({"a":null,"b":"x"})");
  RecordReader r(value, silent);
  const Json* a = r.optional_value("a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(r.optional_text("b"), "x");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.optional_sequence<std::string>("a", read_as<std::string>), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure()->text, "");
}

TEST(JsonReaderTest, ANestedFailureIsKeptAsItIsAndTheFieldsOwnGetTheSuffix) {
  const RecordForm suffixed{.name = "R", .field_suffix = true};
  auto failure = [&](const char* text) {
    const Json value = Json::parse(text);
    RecordReader r(value, suffixed);
    r.sequence<std::uint8_t>("bytes", read_as<std::uint8_t>);
    return r.ok() ? std::string() : r.failure()->text;
  };
  EXPECT_EQ(failure(R"({"bytes":[1,2]})"), "");
  EXPECT_EQ(failure(R"({"bytes":1})"), "invalid type: integer `1`, expected a sequence at field `bytes`");
  EXPECT_EQ(failure(R"({"bytes":[1,300]})"), "invalid value: integer `300`, expected u8");
}

}  // namespace
}  // namespace murla::json_reader
