#pragma once
// How members of a stored JSON element become column values. The same rules
// serve the collections and the dictation history:
//   integer: a JSON number written without fraction or exponent that fits a
//            signed 64-bit integer (see murla::json_integer);
//   real:    any JSON number, as a double;
//   flag:    true or false only, stored as 1 or 0;
//   text:    a JSON string.
// A member that is missing or of another type gives the column's default; an
// element that is not an object has no members.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

std::int64_t integer_member(const Json& element, std::string_view name, std::int64_t fallback = 0);
double real_member(const Json& element, std::string_view name, double fallback = 0.0);
std::int64_t flag_member(const Json& element, std::string_view name, std::int64_t fallback = 0);
std::optional<std::string> text_member(const Json& element, std::string_view name);

// The canonical text the store keeps for a value; a value nested deeper
// than murla::kMaxJsonDepth is refused (StoreError::too_deep).
Result<std::string, StoreError> stored_json_text(const Json& value);

// The row id of an element: its member "id" when that is a string (the empty
// string included), otherwise "unknown".
std::string element_id(const Json& element);

}  // namespace murla::storage
