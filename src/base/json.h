#pragma once
// JSON values as the store and the command bridge exchange them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murla {

// Objects keep their members in the order they were inserted or parsed, so
// records that cross the command bridge go out in their documented member
// order. Note that == on objects compares member order too.
using Json = nlohmann::ordered_json;

// Compact JSON text: no whitespace between tokens, members in their order.
std::string compact_json(const Json& value);

// Compact JSON text with the members of every object, at every depth, in
// ascending byte order of their names: the canonical text the store writes.
std::string canonical_json(const Json& value);

// The same value with every object's members sorted by name.
Json sorted_members(const Json& value);

// Parses JSON text; nullopt when the text is not one complete JSON value.
std::optional<Json> parse_json(std::string_view text);

// A JSON number written without fraction or exponent whose value fits a
// signed 64-bit integer. 1.5, 2.0, 1e3 and 2^63 and above are not integers.
std::optional<std::int64_t> json_integer(const Json& value);

// What a value is, for readers' type messages: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "array", "object".
std::string describe_json_value(const Json& value);

// Text in double quotes with backslashes and quotes escaped.
std::string quoted(std::string_view text);

}  // namespace murla
