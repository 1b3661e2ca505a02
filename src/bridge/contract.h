#pragma once
// The command table written out as the contract between the native side and
// the pages: a JSON document (one command a line) and the TypeScript type of
// every command's argument object, both generated from the rows.

#include <span>
#include <string>

#include "base/json.h"
#include "bridge/command.h"

namespace murla::bridge {

// One row as the contract writes it: {"name", "runs" ("main" or "task"),
// "pool" (runs_name), "args": [{"key", "type", "optional"[, "record"]}],
// "states": [{"state", "parameter"}]}.
Json contract_row(const CommandRow& row);

// {"commands": [rows in table order]}, one row a line, ending in a newline.
std::string contract_json(std::span<const CommandRow> table);

// `export interface CommandArgs { name: { key: type; ... }; ... }` and
// `export type CommandName = keyof CommandArgs;`.
std::string contract_typescript(std::span<const CommandRow> table);

}  // namespace murla::bridge
