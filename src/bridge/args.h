#pragma once
// Reading a command's named arguments out of its JSON argument object, and
// the texts a page receives when an argument cannot be read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace murla::bridge {

enum class ArgType : std::uint8_t {
  Text,    // a JSON string
  I64,     // a JSON integer that fits a signed 64-bit integer
  U64,     // a JSON integer from 0 to 2^64 - 1
  U32,     // a JSON integer from 0 to 4294967295
  Bool,    // true or false
  Json,    // any JSON value, null included, handed on unchanged
  Record,  // a JSON object; its fields are read by the subsystem that owns it
};

// The type's name as command listings write it: "text", "i64", ... ; a
// record is listed by its record name instead.
std::string_view arg_type_name(ArgType type);

struct ArgDecl {
  std::string_view key;
  ArgType type = ArgType::Json;
  bool optional = false;         // absent and null both mean "not given"
  std::string_view record = {};  // the record's name, for ArgType::Record
};

constexpr ArgDecl text(std::string_view key) { return {key, ArgType::Text}; }
constexpr ArgDecl i64(std::string_view key) { return {key, ArgType::I64}; }
constexpr ArgDecl u64(std::string_view key) { return {key, ArgType::U64}; }
constexpr ArgDecl u32(std::string_view key) { return {key, ArgType::U32}; }
constexpr ArgDecl boolean(std::string_view key) { return {key, ArgType::Bool}; }
constexpr ArgDecl json(std::string_view key) { return {key, ArgType::Json}; }
constexpr ArgDecl record(std::string_view key, std::string_view name) { return {key, ArgType::Record, false, name}; }
constexpr ArgDecl optional(ArgDecl decl) {
  decl.optional = true;
  return decl;
}

// A short list with a fixed capacity, so that command rows stay constant data.
template <class T, std::size_t Capacity>
class FixedList {
 public:
  constexpr FixedList() = default;
  constexpr FixedList(std::initializer_list<T> items) {
    for (const T& item : items) {
      // Too many items for the capacity stops the build when the list is
      // constant-evaluated, as every command row is.
      if (size_ == Capacity) throw "FixedList capacity exceeded";
      items_[size_++] = item;
    }
  }
  constexpr const T* begin() const { return items_.data(); }
  constexpr const T* end() const { return items_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T& operator[](std::size_t i) const { return items_[i]; }
  constexpr std::span<const T> view() const { return {items_.data(), size_}; }

 private:
  std::array<T, Capacity> items_{};
  std::size_t size_ = 0;
};

inline constexpr std::size_t kMaxArgs = 4;
using ArgList = FixedList<ArgDecl, kMaxArgs>;

// One argument as read: monostate for an optional argument not given; the
// integer types are widened (u32 values sit in a std::uint64_t); JSON and
// records keep the value as sent.
using ArgValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, Json>;

// Reads the arguments of command `command` in the order of `decls`. The first
// argument that cannot be read ends the reading with its error text. Keys not
// in `decls` are ignored; a payload that is not an object has no keys.
Result<std::vector<ArgValue>> read_arguments(std::string_view command, std::span<const ArgDecl> decls,
                                             const Json& payload);

// Reads one value under `decl`'s type; the error is the reader's message only
// ("invalid type: null, expected a string"), without the key and command.
Result<ArgValue> read_value(const ArgDecl& decl, const Json& value);

// "invalid args `{key}` for command `{command}`: " followed by `reason`.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// The reason for a required key that is absent.
std::string missing_key_reason(std::string_view command, std::string_view key);

}  // namespace murla::bridge
