// A command's JSON argument object, read under argument lists that cover
// every argument type, required and optional. A successful read gives one
// value per declared argument, of the declared type; a failed one names a
// declared key in the bridge's error text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "base/json.h"
#include "bridge/args.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace murla::bridge;

constexpr std::array<ArgList, 3> kArgumentLists{{
    {text("id"), optional(u32("sampleRate"))},
    {i64("limit"), u64("size"), boolean("flag"), record("query", "HistoryQuery")},
    {optional(json("value")), optional(text("key")), optional(i64("offset")), optional(boolean("favorite"))},
}};

bool holds_declared_type(const ArgDecl& decl, const ArgValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return decl.optional;
  switch (decl.type) {
    case ArgType::Text: return std::holds_alternative<std::string>(value);
    case ArgType::I64: return std::holds_alternative<std::int64_t>(value);
    case ArgType::U64: return std::holds_alternative<std::uint64_t>(value);
    case ArgType::U32:
      return std::holds_alternative<std::uint64_t>(value) &&
             std::get<std::uint64_t>(value) <= std::numeric_limits<std::uint32_t>::max();
    case ArgType::Bool: return std::holds_alternative<bool>(value);
    case ArgType::Json: return std::holds_alternative<murla::Json>(value);
    case ArgType::Record: return std::holds_alternative<murla::Json>(value) && std::get<murla::Json>(value).is_object();
  }
  return false;
}

bool names_a_declared_key(const std::string& error, const ArgList& decls) {
  for (const ArgDecl& decl : decls) {
    if (error.starts_with("invalid args `" + std::string(decl.key) + "` for command `fuzz`: ")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = murla::parse_json(murla::fuzzing::as_text(data, size));
  if (!payload) return 0;

  for (const ArgList& decls : kArgumentLists) {
    auto values = read_arguments("fuzz", decls.view(), *payload);
    if (!values) {
      FUZZ_CHECK(names_a_declared_key(values.error().text, decls));
      continue;
    }
    FUZZ_CHECK(values->size() == decls.size());
    for (std::size_t i = 0; i < decls.size(); ++i) FUZZ_CHECK(holds_declared_type(decls[i], (*values)[i]));
  }
  return 0;
}
