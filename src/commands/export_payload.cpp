#include "commands/export_payload.h"

#include <fmt/format.h>

#include "base/json_reader.h"

#include <cstddef>
#include <string_view>

namespace murla::commands::export_ {
namespace {

Error invalid_type(const Json& value, std::string_view expected) {
  return make_error(json_reader::invalid_type_text(value, expected));
}

Error missing_field(std::string_view key) { return make_error(json_reader::missing_field_text(key)); }

// The fields of one record, in object form (looked up by name) or in array
// form (all fields, by position).
class RecordFields {
 public:
  static Result<RecordFields> open(const Json& value, std::string_view record, std::size_t count) {
    if (value.is_object()) return RecordFields(value, false);
    if (value.is_array()) {
      if (value.size() != count) {
        return make_error(
            json_reader::invalid_length_text(value.size(), fmt::format("an array of {} fields ({})", count, record)));
      }
      return RecordFields(value, true);
    }
    return invalid_type(value, fmt::format("an object or an array ({})", record));
  }

  // The field's value, or null when the object has no such key.
  const Json* field(std::size_t index, std::string_view key) const {
    if (by_position_) return &(*value_)[index];
    return json_reader::member(*value_, key);
  }

 private:
  RecordFields(const Json& value, bool by_position) : value_(&value), by_position_(by_position) {}
  const Json* value_;
  bool by_position_;
};

Result<std::string> read_string(const Json* value, std::string_view key) {
  if (value == nullptr) return missing_field(key);
  if (!value->is_string()) return invalid_type(*value, "a string");
  return value->get<std::string>();
}

// A required array whose items are read by `read_item`.
template <class T, class ReadItem>
Result<std::vector<T>> read_sequence(const Json* value, std::string_view key, ReadItem read_item) {
  if (value == nullptr) return missing_field(key);
  if (!value->is_array()) return invalid_type(*value, "a sequence");
  std::vector<T> items;
  items.reserve(value->size());
  for (const Json& item : *value) {
    auto read = read_item(item);
    if (!read) return read.take_error();
    items.push_back(std::move(read).value());
  }
  return items;
}

Result<std::string> read_string_item(const Json& value) { return read_string(&value, {}); }

Result<ExportFilter> read_filter(const Json& value) {
  auto fields = RecordFields::open(value, "ExportFilter", 2);
  if (!fields) return fields.take_error();
  auto name = read_string(fields->field(0, "name"), "name");
  if (!name) return name.take_error();
  auto extensions = read_sequence<std::string>(fields->field(1, "extensions"), "extensions", read_string_item);
  if (!extensions) return extensions.take_error();
  return ExportFilter{std::move(name).value(), std::move(extensions).value()};
}

Result<ExportFile> read_file(const Json& value) {
  auto fields = RecordFields::open(value, "ExportFile", 2);
  if (!fields) return fields.take_error();
  auto name = read_string(fields->field(0, "name"), "name");
  if (!name) return name.take_error();
  auto content = read_string(fields->field(1, "content"), "content");
  if (!content) return content.take_error();
  return ExportFile{std::move(name).value(), std::move(content).value()};
}

// `defaultPath` and `files`: the shape of both archive payloads.
template <class Payload>
Result<Payload> read_archive_payload(const Json& value, std::string_view record) {
  auto fields = RecordFields::open(value, record, 2);
  if (!fields) return fields.take_error();
  auto default_path = read_string(fields->field(0, "defaultPath"), "defaultPath");
  if (!default_path) return default_path.take_error();
  auto files = read_sequence<ExportFile>(fields->field(1, "files"), "files", read_file);
  if (!files) return files.take_error();
  return Payload{std::move(default_path).value(), std::move(files).value()};
}

}  // namespace

Result<TextExportPayload> read_text_export_payload(const Json& value) {
  auto fields = RecordFields::open(value, "TextExportPayload", 3);
  if (!fields) return fields.take_error();
  auto default_path = read_string(fields->field(0, "defaultPath"), "defaultPath");
  if (!default_path) return default_path.take_error();
  auto content = read_string(fields->field(1, "content"), "content");
  if (!content) return content.take_error();
  std::optional<std::vector<ExportFilter>> filters;
  const Json* filters_value = fields->field(2, "filters");
  if (filters_value != nullptr && !filters_value->is_null()) {
    auto read = read_sequence<ExportFilter>(filters_value, "filters", read_filter);
    if (!read) return read.take_error();
    filters = std::move(read).value();
  }
  return TextExportPayload{std::move(default_path).value(), std::move(content).value(), std::move(filters)};
}

Result<FullExportPayload> read_full_export_payload(const Json& value) {
  return read_archive_payload<FullExportPayload>(value, "FullExportPayload");
}

Result<ExportBundlePayload> read_export_bundle_payload(const Json& value) {
  return read_archive_payload<ExportBundlePayload>(value, "ExportBundlePayload");
}

}  // namespace murla::commands::export_
