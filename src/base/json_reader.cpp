#include "base/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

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

namespace {

std::string invalid_value_text(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// A JSON integer as an unsigned value of at most `max`.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  if (!value.is_number_integer()) return make_error(invalid_type_text(value, expected));
  const bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= max
                                                   : value.get<std::int64_t>() >= 0 &&
                                                         static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
  if (!in_range) return make_error(invalid_value_text(value, expected));
  return value.get<std::uint64_t>();
}

// "12 or 13", "2": the lengths from `fewest` to `most`.
std::string lengths_text(std::size_t fewest, std::size_t most) {
  std::string text;
  for (std::size_t length = fewest; length <= most; ++length) {
    if (length > fewest) text += length == most ? " or " : ", ";
    text += std::to_string(length);
  }
  return text;
}

}  // namespace

template <>
Result<std::string> read_as<std::string>(const Json& value) {
  if (!value.is_string()) return make_error(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

template <>
Result<bool> read_as<bool>(const Json& value) {
  if (!value.is_boolean()) return make_error(invalid_type_text(value, "a boolean"));
  return value.get<bool>();
}

template <>
Result<double> read_as<double>(const Json& value) {
  if (!value.is_number()) return make_error(invalid_type_text(value, "f64"));
  return value.get<double>();
}

template <>
Result<std::int64_t> read_as<std::int64_t>(const Json& value) {
  if (!value.is_number_integer()) return make_error(invalid_type_text(value, "i64"));
  // Only an unsigned integer above 2^63 - 1 can fail here.
  const auto integer = json_integer(value);
  if (!integer) return make_error(invalid_value_text(value, "i64"));
  return *integer;
}

template <>
Result<std::uint64_t> read_as<std::uint64_t>(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

template <>
Result<std::uint32_t> read_as<std::uint32_t>(const Json& value) {
  auto read = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!read) return read.take_error();
  return static_cast<std::uint32_t>(*read);
}

template <>
Result<std::uint8_t> read_as<std::uint8_t>(const Json& value) {
  auto read = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!read) return read.take_error();
  return static_cast<std::uint8_t>(*read);
}

RecordReader::RecordReader(const Json& value, const RecordForm& form) : value_(&value), form_(form) {
  const std::size_t count = form.fields.size();
  if (value.is_array() && form.by_position) {
    const std::size_t fewest = form.fewest_values == 0 ? count : form.fewest_values;
    by_position_ = true;
    if (value.size() < fewest || value.size() > count) {
      const std::string lengths = lengths_text(fewest, count);
      fail(form.shape == ShapeText::ObjectOrArray
               ? invalid_length_text(value.size(), fmt::format("an array of {} fields ({})", lengths, form.name))
               : invalid_length_text(value.size(), fmt::format("struct {} with {} elements", form.name, lengths)));
    }
    return;
  }
  if (!value.is_object()) {
    switch (form.shape) {
      case ShapeText::Struct: fail(invalid_type_text(value, fmt::format("struct {}", form.name))); break;
      case ShapeText::ObjectOrArray:
        fail(invalid_type_text(value, fmt::format("an object or an array ({})", form.name)));
        break;
      case ShapeText::None: value_ = nullptr; break;
    }
    return;
  }
  if (!form.refuse_unknown) return;
  for (const auto& [name, member] : value.items()) {
    if (std::find(form.fields.begin(), form.fields.end(), name) == form.fields.end()) {
      fail(fmt::format("unknown field `{}`", name));
      return;
    }
  }
}

const Json* RecordReader::find(std::string_view key) const {
  if (value_ == nullptr) return nullptr;
  if (!by_position_) return member(*value_, key);
  const auto at = std::find(form_.fields.begin(), form_.fields.end(), key);
  const auto index = static_cast<std::size_t>(at - form_.fields.begin());
  return index < value_->size() ? &(*value_)[index] : nullptr;
}

const Json* RecordReader::value(std::string_view key) {
  if (failure_) return nullptr;
  const Json* found = find(key);
  if (found == nullptr) fail(missing_field_text(key));
  return found;
}

const Json* RecordReader::optional_value(std::string_view key) {
  if (failure_) return nullptr;
  const Json* found = find(key);
  if (found != nullptr && form_.null_is_absent && found->is_null()) return nullptr;
  return found;
}

std::optional<bool> RecordReader::optional_boolean(std::string_view key) {
  const Json* found = optional_value(key);
  if (found == nullptr) return std::nullopt;
  if (!found->is_boolean()) {
    refuse_type(key, *found, "a boolean or null");
    return std::nullopt;
  }
  return found->get<bool>();
}

void RecordReader::refuse_type(std::string_view key, const Json& value, std::string_view expected) {
  if (failure_) return;
  refuse(key, form_.silent ? Error{} : make_error(invalid_type_text(value, expected)));
}

void RecordReader::refuse(std::string_view key, Error error) {
  if (form_.field_suffix && !form_.silent) error.text += fmt::format(" at field `{}`", key);
  fail(std::move(error));
}

void RecordReader::fail(std::string text) { fail(make_error(std::move(text))); }

void RecordReader::fail(Error error) {
  if (failure_) return;
  if (form_.silent) error.text.clear();
  failure_ = std::move(error);
}

}  // namespace murla::json_reader
