#include "bridge/args.h"

#include <fmt/format.h>

#include <limits>

#include "base/json_reader.h"

namespace murla::bridge {
namespace {

std::string expected(const ArgDecl& decl) {
  switch (decl.type) {
    case ArgType::Text: return "a string";
    case ArgType::I64: return "i64";
    case ArgType::U64: return "u64";
    case ArgType::U32: return "u32";
    case ArgType::Bool: return "a boolean";
    case ArgType::Json: return "any JSON value";
    case ArgType::Record: return fmt::format("an object ({})", decl.record);
  }
  return "a value";
}

Error invalid_type(const ArgDecl& decl, const Json& value) {
  return make_error(json_reader::invalid_type_text(value, expected(decl)));
}

Error invalid_value(const ArgDecl& decl, const Json& value) {
  return make_error(json_reader::invalid_value_text(value, expected(decl)));
}

Result<ArgValue> read_unsigned(const ArgDecl& decl, const Json& value, std::uint64_t max) {
  if (!value.is_number_integer()) return invalid_type(decl, value);
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > max) return invalid_value(decl, value);
    return ArgValue(std::in_place_type<std::uint64_t>, v);
  }
  const auto v = value.get<std::int64_t>();
  if (v < 0 || static_cast<std::uint64_t>(v) > max) return invalid_value(decl, value);
  return ArgValue(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(v));
}

}  // namespace

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::I64: return "i64";
    case ArgType::U64: return "u64";
    case ArgType::U32: return "u32";
    case ArgType::Bool: return "bool";
    case ArgType::Json: return "JSON";
    case ArgType::Record: return "record";
  }
  return "unknown";
}

Result<ArgValue> read_value(const ArgDecl& decl, const Json& value) {
  switch (decl.type) {
    case ArgType::Text:
      if (!value.is_string()) return invalid_type(decl, value);
      return ArgValue(std::in_place_type<std::string>, value.get<std::string>());
    case ArgType::I64: {
      if (!value.is_number_integer()) return invalid_type(decl, value);
      // Only an unsigned integer above 2^63 - 1 can fail here.
      const auto v = json_integer(value);
      if (!v) return invalid_value(decl, value);
      return ArgValue(std::in_place_type<std::int64_t>, *v);
    }
    case ArgType::U64: return read_unsigned(decl, value, std::numeric_limits<std::uint64_t>::max());
    case ArgType::U32: return read_unsigned(decl, value, std::numeric_limits<std::uint32_t>::max());
    case ArgType::Bool:
      if (!value.is_boolean()) return invalid_type(decl, value);
      return ArgValue(std::in_place_type<bool>, value.get<bool>());
    case ArgType::Json: return ArgValue(std::in_place_type<Json>, value);
    case ArgType::Record:
      if (!value.is_object()) return invalid_type(decl, value);
      return ArgValue(std::in_place_type<Json>, value);
  }
  return invalid_type(decl, value);
}

Result<std::vector<ArgValue>> read_arguments(std::string_view command, std::span<const ArgDecl> decls,
                                             const Json& payload) {
  std::vector<ArgValue> values;
  values.reserve(decls.size());
  for (const ArgDecl& decl : decls) {
    const Json* found = json_reader::member(payload, decl.key);
    if (decl.optional && (found == nullptr || found->is_null())) {
      values.emplace_back(std::monostate{});
      continue;
    }
    if (found == nullptr) {
      return make_error(invalid_args_text(command, decl.key, missing_key_reason(command, decl.key)));
    }
    auto value = read_value(decl, *found);
    if (!value) return make_error(invalid_args_text(command, decl.key, value.error().text));
    values.push_back(std::move(value).value());
  }
  return values;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace murla::bridge
