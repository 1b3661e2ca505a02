#pragma once
// What the readers of JSON records share: looking a member up, and the
// texts with which a reader refuses a value ("missing field `content`",
// "invalid type: integer `5`, expected a string").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace murla::json_reader {

// The member `name` of `value`, or null when `value` is not an object or has
// no such member.
const Json* member(const Json& value, std::string_view name);
// The member `name` when it is a string.
std::optional<std::string> text_member(const Json& value, std::string_view name);

// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type_text(const Json& value, std::string_view expected);
// "invalid value: <what the value is>, expected <expected>".
std::string invalid_value_text(const Json& value, std::string_view expected);
// "missing field `<key>`".
std::string missing_field_text(std::string_view key);
// "invalid length <length>, expected <expected>".
std::string invalid_length_text(std::size_t length, std::string_view expected);

}  // namespace murla::json_reader
