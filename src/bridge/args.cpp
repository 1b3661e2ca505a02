#include "bridge/args.h"

#include <fmt/format.h>

#include "base/json_reader.h"

namespace murla::bridge {
namespace {

// The value under `T`'s rule as the argument type's alternative of `ArgValue`.
template <class T, class Stored = T>
Result<ArgValue> read_as(const Json& value) {
  auto read = json_reader::read_as<T>(value);
  if (!read) return read.take_error();
  return ArgValue(std::in_place_type<Stored>, static_cast<Stored>(std::move(read).value()));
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
    case ArgType::Text: return read_as<std::string>(value);
    case ArgType::I64: return read_as<std::int64_t>(value);
    case ArgType::U64: return read_as<std::uint64_t>(value);
    case ArgType::U32: return read_as<std::uint32_t, std::uint64_t>(value);
    case ArgType::Bool: return read_as<bool>(value);
    case ArgType::Json: return ArgValue(std::in_place_type<Json>, value);
    case ArgType::Record:
      if (!value.is_object()) {
        return make_error(json_reader::invalid_type_text(value, fmt::format("an object ({})", decl.record)));
      }
      return ArgValue(std::in_place_type<Json>, value);
  }
  return make_error(json_reader::invalid_type_text(value, "a value"));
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
