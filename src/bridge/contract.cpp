#include "bridge/contract.h"

#include <fmt/format.h>

namespace murla::bridge {
namespace {

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// A property name as TypeScript writes it: bare when it can be, quoted otherwise.
std::string property_name(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  return Json(std::string(name)).dump();
}

std::string_view typescript_type(ArgType type) {
  switch (type) {
    case ArgType::Text: return "string";
    case ArgType::I64:
    case ArgType::U64:
    case ArgType::U32: return "number";
    case ArgType::Bool: return "boolean";
    case ArgType::Json: return "unknown";
    case ArgType::Record: return "object";
  }
  return "unknown";
}

std::string typescript_args(const CommandRow& row) {
  if (row.args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    const ArgDecl& arg = row.args[i];
    if (i > 0) out += "; ";
    out += property_name(arg.key);
    const std::string_view type = typescript_type(arg.type);
    // Absent and null both mean "not given".
    if (arg.optional) {
      out += fmt::format("?: {}", type == "unknown" ? std::string(type) : fmt::format("{} | null", type));
    } else {
      out += fmt::format(": {}", type);
    }
  }
  return out + " }";
}

}  // namespace

Json contract_row(const CommandRow& row) {
  Json args = Json::array();
  for (const ArgDecl& arg : row.args) {
    Json entry{{"key", arg.key}, {"type", arg_type_name(arg.type)}, {"optional", arg.optional}};
    if (arg.type == ArgType::Record) entry["record"] = arg.record;
    args.push_back(std::move(entry));
  }
  Json states = Json::array();
  for (const StateTag& state : row.states) {
    states.push_back(Json{{"state", state.description}, {"parameter", state.parameter}});
  }
  return Json{{"name", row.name},
              {"runs", is_task(row.runs) ? "task" : "main"},
              {"pool", runs_name(row.runs)},
              {"args", std::move(args)},
              {"states", std::move(states)}};
}

std::string framework_command_key(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  std::string key;
  bool upper = false;
  for (const char c : name) {
    if (c == '|' || c == '-' || c == '_') {
      upper = !key.empty();
      continue;
    }
    key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return key;
}

std::string contract_json(std::span<const CommandRow> table, FrameworkCommandNames framework) {
  std::string out = "{\n  \"commands\": [\n";
  for (std::size_t i = 0; i < table.size(); ++i) {
    out += "    " + contract_row(table[i]).dump();
    out += i + 1 < table.size() ? ",\n" : "\n";
  }
  out += "  ],\n  \"frameworkCommands\": [\n";
  for (std::size_t i = 0; i < framework.size(); ++i) {
    out += "    " + Json(std::string(framework[i])).dump();
    out += i + 1 < framework.size() ? ",\n" : "\n";
  }
  return out + "  ]\n}\n";
}

std::string contract_typescript(std::span<const CommandRow> table, FrameworkCommandNames framework) {
  std::string out =
      "// Generated from the native command table by murla-command-contract; do not edit.\n"
      "// Refresh with: cmake --build build --target update_command_contract\n"
      "\n"
      "/** The argument object of every native command. */\n"
      "export interface CommandArgs {\n";
  for (const CommandRow& row : table) {
    out += fmt::format("  {}: {};\n", property_name(row.name), typescript_args(row));
  }
  out +=
      "}\n"
      "\n"
      "export type CommandName = keyof CommandArgs;\n"
      "\n"
      "/** The framework's own commands, by service and operation. */\n"
      "export const FrameworkCommand = {\n";
  for (const std::string_view name : framework) {
    out += fmt::format("  {}: {},\n", property_name(framework_command_key(name)), Json(std::string(name)).dump());
  }
  out +=
      "} as const;\n"
      "\n"
      "export type FrameworkCommandName = (typeof FrameworkCommand)[keyof typeof FrameworkCommand];\n";
  return out;
}

}  // namespace murla::bridge
