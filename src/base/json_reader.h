#pragma once
// What the readers of JSON records share: looking a member up, and the
// texts with which a reader refuses a value ("missing field `content`",
// "invalid type: integer `5`, expected a string").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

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

// The fields of one record as a page sends it: a JSON object with the fields
// under their names (other keys ignored), or a JSON array of all `count`
// fields by position. Anything else is refused with the reader's text, which
// names the record: "invalid type: string \"x\", expected an object or an
// array (ExportFile)", "invalid length 1, expected an array of 2 fields
// (ExportFile)".
class RecordFields {
 public:
  static Result<RecordFields> open(const Json& value, std::string_view record, std::size_t count);

  // The field's value, or null when the object has no such key.
  const Json* field(std::size_t index, std::string_view key) const;

 private:
  RecordFields(const Json& value, bool by_position) : value_(&value), by_position_(by_position) {}
  const Json* value_;
  bool by_position_;
};

// A required string field (`value` null: "missing field `<key>`").
Result<std::string> read_string(const Json* value, std::string_view key);

// A required array whose items are read one by one by `read_item`; the first
// item that fails gives the error.
template <class T, class ReadItem>
Result<std::vector<T>> read_sequence(const Json* value, std::string_view key, ReadItem read_item) {
  if (value == nullptr) return make_error(missing_field_text(key));
  if (!value->is_array()) return make_error(invalid_type_text(*value, "a sequence"));
  std::vector<T> items;
  items.reserve(value->size());
  for (const Json& item : *value) {
    auto read = read_item(item);
    if (!read) return read.take_error();
    items.push_back(std::move(read).value());
  }
  return items;
}

}  // namespace murla::json_reader
