#include "commands/export_payload.h"

#include <fmt/format.h>

#include "base/json_reader.h"

#include <cstddef>
#include <string_view>

namespace murla::commands::export_ {
namespace {

using json_reader::read_sequence;
using json_reader::read_string;
using json_reader::RecordFields;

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
