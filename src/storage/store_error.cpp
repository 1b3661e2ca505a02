/*
 * Builds the store's error values: each factory pairs a Kind with finished message text, so a
 * caller can branch on the kind and report the text as it stands.
 */
#include "storage/store_error.h"

#include <utility>

#include <fmt/format.h>

#include "base/json.h"

namespace murla::storage {

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Null: return "Null";
    case ValueType::Integer: return "Integer";
    case ValueType::Real: return "Real";
    case ValueType::Text: return "Text";
    case ValueType::Blob: return "Blob";
  }
  // Reached only by a value outside the enumerators above. With no default case, a compiler can
  // still warn when a new ValueType is not handled.
  return "Null";
}

StoreError StoreError::invalid_parameter(std::string_view message) {
  return StoreError(Kind::InvalidParameter, fmt::format("Invalid parameter name: {}", message));
}

StoreError StoreError::no_rows() { return StoreError(Kind::NoRows, "Query returned no rows"); }

// For example, type Text, index 2 and message "bad" give "Conversion error from type Text at
// index: 2, bad".
StoreError StoreError::conversion(ValueType type, int index, std::string_view message) {
  return StoreError(Kind::Conversion, fmt::format("Conversion error from type {} at index: {}, {}",
                                                  value_type_name(type), index, message));
}

StoreError StoreError::invalid_path(const std::filesystem::path& path) {
  return StoreError(Kind::InvalidPath, fmt::format("Invalid path: {}", path.string()));
}

StoreError StoreError::too_deep() { return StoreError(Kind::TooDeep, json_too_deep_text()); }

// Keeps the numeric code beside the message, which is taken over unchanged.
StoreError StoreError::database(int code, std::string message) {
  return StoreError(Kind::Database, std::move(message), code);
}

}  // namespace murla::storage
