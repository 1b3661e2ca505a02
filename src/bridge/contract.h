#pragma once
// The command table written out as the contract between the native side and
// the pages: a JSON document (one command a line) and the TypeScript type of
// every command's argument object, both generated from the rows.

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "bridge/command.h"

namespace murla::bridge {

// One row as the contract writes it: {"name", "runs" ("main" or "task"),
// "pool" (runs_name), "args": [{"key", "type", "optional"[, "record"]}],
// "states": [{"state", "parameter"}]}.
Json contract_row(const CommandRow& row);

// The framework's own commands ("plugin:<service>|<operation>", the
// platform's second table) go into the contract beside the rows, so that the
// pages name them from it too.
using FrameworkCommandNames = std::span<const std::string_view>;

// {"commands": [rows in table order], "frameworkCommands": [names]}, one row
// a line, ending in a newline.
std::string contract_json(std::span<const CommandRow> table, FrameworkCommandNames framework);

// `export interface CommandArgs { name: { key: type; ... }; ... }`,
// `export type CommandName = keyof CommandArgs;`, and
// `export const FrameworkCommand = { serviceOperation: "plugin:service|operation", ... } as const;`.
std::string contract_typescript(std::span<const CommandRow> table, FrameworkCommandNames framework);

// The key of a framework command in `FrameworkCommand`: its service and
// operation in lower camel case ("plugin:clipboard-manager|read_text" is
// "clipboardManagerReadText").
std::string framework_command_key(std::string_view name);

}  // namespace murla::bridge
