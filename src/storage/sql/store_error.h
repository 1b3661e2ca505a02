#pragma once
// The error value of the store's own operations. Its text is what a command
// hands to the web UI, unchanged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace murla::storage {

// SQLite's storage classes, as a conversion error names them.
enum class ValueType { Null, Integer, Real, Text, Blob };

std::string_view value_type_name(ValueType type);

// The name of SQLite's primary result code (the low 8 bits of `code`) as the
// diagnostic log writes it: 19 is "ConstraintViolation", 5 "DatabaseBusy",
// codes without a name "Unknown".
std::string_view sqlite_error_class_name(int code);

class StoreError {
 public:
  enum class Kind {
    // The store refused its input: "Invalid parameter name: " + message.
    InvalidParameter,
    // A row the operation needs is missing: "Query returned no rows".
    NoRows,
    // A column value could not be turned into what the reader needs.
    Conversion,
    // A folder or file the store keeps cannot be used: "Invalid path: " + path.
    InvalidPath,
    // SQLite refused a call; the text is SQLite's own message.
    Database,
    // A JSON value nests deeper than the store takes (murla::kMaxJsonDepth).
    TooDeep,
  };

  // An empty database error; only there so that results can be default-built.
  StoreError() = default;

  static StoreError invalid_parameter(std::string_view message);
  static StoreError no_rows();
  // "Conversion error from type <type> at index: <index>, <message>".
  static StoreError conversion(ValueType type, int index, std::string_view message);
  static StoreError invalid_path(const std::filesystem::path& path);
  // "JSON nested deeper than 128 levels".
  static StoreError too_deep();
  // `code` is SQLite's (extended) result code, `message` its text for the call.
  static StoreError database(int code, std::string message);

  Kind kind() const { return kind_; }
  // The display text.
  const std::string& text() const { return text_; }
  const char* what() const noexcept { return text_.c_str(); }
  // SQLite's result code for a database error, 0 for the other kinds.
  int sqlite_code() const { return sqlite_code_; }

 private:
  StoreError(Kind kind, std::string text, int sqlite_code = 0)
      : kind_(kind), text_(std::move(text)), sqlite_code_(sqlite_code) {}

  Kind kind_ = Kind::Database;
  std::string text_;
  int sqlite_code_ = 0;
};

// Whether the store's error says that the database file itself is damaged
// (SQLite finds it corrupt, or no database at all) rather than that it
// could not be reached (a path refused, a folder not writable, a full disk).
bool is_damaged_database(const StoreError& error);

}  // namespace murla::storage
