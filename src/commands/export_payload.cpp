#include "commands/export_payload.h"

#include <array>
#include <string_view>

#include "base/json_reader.h"

namespace murla::commands::export_ {
namespace {

using json_reader::object_or_array;
using json_reader::read_as;
using json_reader::RecordReader;

constexpr std::array<std::string_view, 2> kFilterFields = {"name", "extensions"};
constexpr std::array<std::string_view, 2> kFileFields = {"name", "content"};
constexpr std::array<std::string_view, 3> kTextFields = {"defaultPath", "content", "filters"};
constexpr std::array<std::string_view, 2> kArchiveFields = {"defaultPath", "files"};

Result<ExportFilter> read_filter(const Json& value) {
  RecordReader r(value, object_or_array("ExportFilter", kFilterFields));
  ExportFilter filter;
  filter.name = r.text("name");
  filter.extensions = r.sequence<std::string>("extensions", read_as<std::string>);
  return r.finish(std::move(filter));
}

Result<ExportFile> read_file(const Json& value) {
  RecordReader r(value, object_or_array("ExportFile", kFileFields));
  ExportFile file;
  file.name = r.text("name");
  file.content = r.text("content");
  return r.finish(std::move(file));
}

// `defaultPath` and `files`: the shape of both archive payloads.
template <class Payload>
Result<Payload> read_archive_payload(const Json& value, std::string_view record) {
  RecordReader r(value, object_or_array(record, kArchiveFields));
  Payload payload;
  payload.default_path = r.text("defaultPath");
  payload.files = r.sequence<ExportFile>("files", read_file);
  return r.finish(std::move(payload));
}

}  // namespace

Result<TextExportPayload> read_text_export_payload(const Json& value) {
  RecordReader r(value, object_or_array("TextExportPayload", kTextFields));
  TextExportPayload payload;
  payload.default_path = r.text("defaultPath");
  payload.content = r.text("content");
  payload.filters = r.optional_sequence<ExportFilter>("filters", read_filter);
  return r.finish(std::move(payload));
}

Result<FullExportPayload> read_full_export_payload(const Json& value) {
  return read_archive_payload<FullExportPayload>(value, "FullExportPayload");
}

Result<ExportBundlePayload> read_export_bundle_payload(const Json& value) {
  return read_archive_payload<ExportBundlePayload>(value, "ExportBundlePayload");
}

}  // namespace murla::commands::export_
