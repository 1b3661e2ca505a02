#pragma once
// Reading JSON records: looking a member up, one value as a C++ value, and
// the record reader that every reader of a record a page or a server sends
// is built on, with the texts it refuses a value with ("missing field
// `content`", "invalid type: integer `5`, expected a string").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// One JSON value as a `T`, or the reader's text without a key: "invalid
// type: <value>, expected <name>" when the value is of another JSON type,
// "invalid value: <value>, expected <name>" for an integer out of range.
// The types and their names: std::string ("a string"), bool ("a boolean"),
// double ("f64", any number), std::int64_t ("i64"), std::uint64_t ("u64"),
// std::uint32_t ("u32") and std::uint8_t ("u8").
template <class T>
Result<T> read_as(const Json& value);
template <>
Result<std::string> read_as<std::string>(const Json& value);
template <>
Result<bool> read_as<bool>(const Json& value);
template <>
Result<double> read_as<double>(const Json& value);
template <>
Result<std::int64_t> read_as<std::int64_t>(const Json& value);
template <>
Result<std::uint64_t> read_as<std::uint64_t>(const Json& value);
template <>
Result<std::uint32_t> read_as<std::uint32_t>(const Json& value);
template <>
Result<std::uint8_t> read_as<std::uint8_t>(const Json& value);

// How a value that is not a record of the right shape is refused.
enum class ShapeText : std::uint8_t {
  // "invalid type: string \"x\", expected struct MeetingStatusUpdate",
  // "invalid length 8, expected struct MeetingStatusUpdate with 9 elements".
  Struct,
  // "invalid type: string \"x\", expected an object or an array (ExportFile)",
  // "invalid length 1, expected an array of 2 fields (ExportFile)".
  ObjectOrArray,
  // Not refused: a value that is not an object reads as an object without
  // members, so its first required field is missing.
  None,
};

// The form of one kind of record, and how its reader words a refusal.
struct RecordForm {
  // The record's name in the shape texts.
  std::string_view name;
  // The fields in their order: the positions of the array form, and the
  // members an object may have when unknown ones are refused.
  std::span<const std::string_view> fields = {};
  // An array of the field values in field order is read too.
  bool by_position = false;
  // The fewest values the array form may hold, the fields after them being
  // absent ("an array of 12 or 13 fields"); 0: every field.
  std::size_t fewest_values = 0;
  ShapeText shape = ShapeText::Struct;
  // A refused value's text ends with " at field `<key>`" (a missing field's
  // text and the shape texts do not).
  bool field_suffix = false;
  // An object member that is not among `fields` is refused with "unknown
  // field `<key>`", the first in the object's order, before any field is
  // read.
  bool refuse_unknown = false;
  // A failure carries no text: the caller says what failed.
  bool silent = false;
  // An optional field given as null is not given; when false, null is a
  // value like any other (and refused by a read that wants another type).
  bool null_is_absent = true;
};

// A record a page sends as an object (other members ignored) or as an array
// of all its field values, refused with the texts that name the record
// "an object or an array (<name>)".
constexpr RecordForm object_or_array(std::string_view name, std::span<const std::string_view> fields) {
  return {.name = name, .fields = fields, .by_position = true, .shape = ShapeText::ObjectOrArray};
}

// Reads the fields of one record of `form`. Every read either answers the
// field's value or keeps the failure; the first failure is kept, and every
// read after it does nothing and answers an empty value, so that a reader
// reads its fields in order and asks `finish` at the end.
class RecordReader {
 public:
  RecordReader(const Json& value, const RecordForm& form);

  bool ok() const { return !failure_.has_value(); }
  // The first failure, if any.
  const std::optional<Error>& failure() const { return failure_; }
  // `record` when every read succeeded, else the first failure.
  template <class T>
  Result<T> finish(T record) const {
    if (failure_) return *failure_;
    return record;
  }

  // A required field as it was sent (null is a value): null when it is
  // missing ("missing field `<key>`").
  const Json* value(std::string_view key);
  // An optional field: null when it is absent (or null, see the form).
  const Json* optional_value(std::string_view key);

  // A required or optional field of one of `read_as`'s types.
  template <class T>
  T read(std::string_view key) {
    const Json* found = value(key);
    return found == nullptr ? T{} : convert<T>(key, *found).value_or(T{});
  }
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const Json* found = optional_value(key);
    return found == nullptr ? std::nullopt : convert<T>(key, *found);
  }

  std::string text(std::string_view key) { return read<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) { return optional<std::string>(key); }
  bool boolean(std::string_view key) { return read<bool>(key); }
  // An optional boolean, refused as "... expected a boolean or null".
  std::optional<bool> optional_boolean(std::string_view key);
  double f64(std::string_view key) { return read<double>(key); }
  std::int64_t i64(std::string_view key) { return read<std::int64_t>(key); }
  std::optional<std::int64_t> optional_i64(std::string_view key) { return optional<std::int64_t>(key); }
  std::uint64_t u64(std::string_view key) { return read<std::uint64_t>(key); }
  std::uint32_t u32(std::string_view key) { return read<std::uint32_t>(key); }
  std::optional<std::uint32_t> optional_u32(std::string_view key) { return optional<std::uint32_t>(key); }

  // A required field read by `read_value` (a `Result<T>` from a `const
  // Json&`): a nested record, say. Its failure is kept as it is.
  template <class T, class ReadValue>
  T nested(std::string_view key, ReadValue read_value) {
    const Json* found = value(key);
    if (found == nullptr) return T{};
    return keep(read_value(*found)).value_or(T{});
  }

  // A required array ("... expected a sequence") whose items are read one
  // by one by `read_item`; the first item that fails gives the failure.
  template <class T, class ReadItem>
  std::vector<T> sequence(std::string_view key, ReadItem read_item) {
    return items<T>(key, value(key), read_item).value_or(std::vector<T>{});
  }
  template <class T, class ReadItem>
  std::optional<std::vector<T>> optional_sequence(std::string_view key, ReadItem read_item) {
    return items<T>(key, optional_value(key), read_item);
  }

  // Refusals of the caller's own rules: "invalid type: <value>, expected
  // <expected>" for the field `key` (with the suffix when the form has it),
  // and any other text.
  void refuse_type(std::string_view key, const Json& value, std::string_view expected);
  void fail(std::string text);

 private:
  template <class T>
  std::optional<T> convert(std::string_view key, const Json& value) {
    auto read = read_as<T>(value);
    if (!read) {
      refuse(key, read.take_error());
      return std::nullopt;
    }
    return std::move(read).value();
  }
  template <class T>
  std::optional<T> keep(Result<T> read) {
    if (!read) {
      fail(read.take_error());
      return std::nullopt;
    }
    return std::move(read).value();
  }
  template <class T, class ReadItem>
  std::optional<std::vector<T>> items(std::string_view key, const Json* found, ReadItem& read_item) {
    if (found == nullptr) return std::nullopt;
    if (!found->is_array()) {
      refuse_type(key, *found, "a sequence");
      return std::nullopt;
    }
    std::vector<T> values;
    values.reserve(found->size());
    for (const Json& item : *found) {
      auto value = keep<T>(read_item(item));
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
    }
    return values;
  }

  const Json* find(std::string_view key) const;
  void refuse(std::string_view key, Error error);
  void fail(Error error);

  const Json* value_;  // null: the record has no members
  RecordForm form_;
  bool by_position_ = false;
  std::optional<Error> failure_;
};

}  // namespace murla::json_reader
