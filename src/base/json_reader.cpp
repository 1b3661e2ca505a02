#include "base/json_reader.h"

#include <fmt/format.h>

namespace murla::json_reader {

const Json* member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& value, std::string_view name) {
  const Json* found = member(value, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_value_text(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Result<RecordFields> RecordFields::open(const Json& value, std::string_view record, std::size_t count) {
  if (value.is_object()) return RecordFields(value, false);
  if (value.is_array()) {
    if (value.size() != count) {
      return make_error(invalid_length_text(value.size(), fmt::format("an array of {} fields ({})", count, record)));
    }
    return RecordFields(value, true);
  }
  return make_error(invalid_type_text(value, fmt::format("an object or an array ({})", record)));
}

const Json* RecordFields::field(std::size_t index, std::string_view key) const {
  if (by_position_) return &(*value_)[index];
  return member(*value_, key);
}

Result<std::string> read_string(const Json* value, std::string_view key) {
  if (value == nullptr) return make_error(missing_field_text(key));
  if (!value->is_string()) return make_error(invalid_type_text(*value, "a string"));
  return value->get<std::string>();
}

}  // namespace murla::json_reader
