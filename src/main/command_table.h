#pragma once
// The table of the application's own commands: one row per command, its
// operation exported by the command group that does the work.

#include <span>

#include "bridge/command.h"

namespace murla::command_table {

// All 96 commands of the application.
std::span<const bridge::CommandRow> command_table();

}  // namespace murla::command_table
