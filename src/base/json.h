#pragma once
// JSON values as the store and the command bridge exchange them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace murla {

// Objects keep their members in the order they were inserted or parsed, so
// records that cross the command bridge go out in their documented member
// order. Note that == on objects compares member order too.
using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in JSON that comes from a page or
// goes into the store: "[]" is nested 1 level, "[[1]]" 2. Deeper values are
// refused before anything recurses over them, so that no value can exhaust a
// thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;
// "JSON nested deeper than 128 levels".
std::string json_too_deep_text();

// Whether arrays and objects nest deeper than `limit` levels in `value`
// (found without recursion).
bool json_nested_deeper_than(const Json& value, std::size_t limit = kMaxJsonDepth);

// Compact JSON text: no whitespace between tokens, members in their order.
std::string compact_json(const Json& value);

// Compact JSON text with the members of every object, at every depth, in
// ascending byte order of their names: the canonical text the store writes.
// A value nested deeper than kMaxJsonDepth is refused with
// json_too_deep_text().
Result<std::string> canonical_json(const Json& value);

// The same value with every object's members sorted by name (built without
// recursion).
Json sorted_members(const Json& value);

// Why JSON text was not read: not one complete JSON value, or nested deeper
// than kMaxJsonDepth.
enum class JsonTextError { Malformed, TooDeep };

// Parses JSON text without building anything nested deeper than
// kMaxJsonDepth.
Result<Json, JsonTextError> read_json_text(std::string_view text);
// The same, nullopt for either failure.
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
