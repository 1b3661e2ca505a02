/*
 * Builds the store's error values and sorts SQLite result codes. Each factory fixes the kind and
 * composes the display text at once, so an error owns its text and needs no connection later. Only
 * database() passes on a result code, and the two functions that read codes look at the low 8
 * bits, where SQLite keeps the primary code.
 */
#include "storage/sql/store_error.h"

#include <sqlite3.h>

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
  // Reached only by a value outside the enumerators.
  return "Null";
}

std::string_view sqlite_error_class_name(int code) {
  // The extended code 2067 is 8 * 256 + 19, so the mask leaves 19 and the answer is
  // "ConstraintViolation".
  switch (code & 0xff) {
    case SQLITE_INTERNAL: return "InternalMalfunction";
    case SQLITE_PERM: return "PermissionDenied";
    case SQLITE_ABORT: return "OperationAborted";
    case SQLITE_BUSY: return "DatabaseBusy";
    case SQLITE_LOCKED: return "DatabaseLocked";
    case SQLITE_NOMEM: return "OutOfMemory";
    case SQLITE_READONLY: return "ReadOnly";
    case SQLITE_INTERRUPT: return "OperationInterrupted";
    case SQLITE_IOERR: return "SystemIoFailure";
    case SQLITE_CORRUPT: return "DatabaseCorrupt";
    case SQLITE_NOTFOUND: return "NotFound";
    case SQLITE_FULL: return "DiskFull";
    case SQLITE_CANTOPEN: return "CannotOpen";
    case SQLITE_PROTOCOL: return "FileLockingProtocolFailed";
    case SQLITE_SCHEMA: return "SchemaChanged";
    case SQLITE_TOOBIG: return "TooBig";
    case SQLITE_CONSTRAINT: return "ConstraintViolation";
    case SQLITE_MISMATCH: return "TypeMismatch";
    case SQLITE_MISUSE: return "ApiMisuse";
    case SQLITE_NOLFS: return "NoLargeFileSupport";
    case SQLITE_AUTH: return "AuthorizationForStatementDenied";
    case SQLITE_RANGE: return "ParameterOutOfRange";
    case SQLITE_NOTADB: return "NotADatabase";
    default: return "Unknown";
  }
}

bool is_damaged_database(const StoreError& error) {
  if (error.kind() != StoreError::Kind::Database) return false;
  // Code 267 is 256 + 11 and so counts as SQLITE_CORRUPT. A default-built error is of the Database
  // kind too, but its code 0 matches neither test.
  const int primary = error.sqlite_code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

StoreError StoreError::invalid_parameter(std::string_view message) {
  return StoreError(Kind::InvalidParameter, fmt::format("Invalid parameter name: {}", message));
}

StoreError StoreError::no_rows() { return StoreError(Kind::NoRows, "Query returned no rows"); }

StoreError StoreError::conversion(ValueType type, int index, std::string_view message) {
  // Type Text, index 2 and message "bad" give "Conversion error from type Text at index: 2, bad".
  return StoreError(Kind::Conversion, fmt::format("Conversion error from type {} at index: {}, {}",
                                                  value_type_name(type), index, message));
}

StoreError StoreError::invalid_path(const std::filesystem::path& path) {
  return StoreError(Kind::InvalidPath, fmt::format("Invalid path: {}", path.string()));
}

StoreError StoreError::too_deep() { return StoreError(Kind::TooDeep, json_too_deep_text()); }

// The code is kept whole, with its extended bits; readers mask it themselves.
StoreError StoreError::database(int code, std::string message) {
  return StoreError(Kind::Database, std::move(message), code);
}

}  // namespace murla::storage
