#pragma once
// The records the export commands receive from the web UI, and their readers.
// Each record arrives as a JSON object with its fields under their names
// (other keys are ignored) or as a JSON array of all its fields in the order
// below. A missing field or a value of the wrong JSON type is refused; the
// reader's message is what the command bridge puts behind its
// "invalid args `payload` for command `...`: " prefix.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace murla::commands::export_ {

// A file-type filter the page may send along with a text export. Read and
// checked, but the save dialog shows a filter of its own.
struct ExportFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// One composed file of an archive: its entry name and its text (UTF-8).
struct ExportFile {
  std::string name;
  std::string content;
};

struct TextExportPayload {
  std::string default_path;  // `defaultPath`
  std::string content;
  std::optional<std::vector<ExportFilter>> filters;  // null or absent: none
};

struct FullExportPayload {
  std::string default_path;  // `defaultPath`
  std::vector<ExportFile> files;
};

struct ExportBundlePayload {
  std::string default_path;  // `defaultPath`
  std::vector<ExportFile> files;
};

// The error is the reader's message, for example "missing field `content`"
// or "invalid type: integer `5`, expected a string".
Result<TextExportPayload> read_text_export_payload(const Json& value);
Result<FullExportPayload> read_full_export_payload(const Json& value);
Result<ExportBundlePayload> read_export_bundle_payload(const Json& value);

}  // namespace murla::commands::export_
