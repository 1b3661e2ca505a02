#pragma once
// Murla's command line: what the product's entry does before anything else.
// --help and --version print and end the process without touching a running
// copy; --enroll joins this device to the built-in workspace server;
// --toggle asks the running copy to toggle dictation, as a tap of the trigger
// key does; every other start runs the application.

#include <optional>
#include <string>
#include <vector>

namespace murla::command_line {

enum class Action { Run, Help, Version, Enroll, Toggle, Invalid };

struct Parsed {
  Action action = Action::Run;
  // --enroll NAME: the member name, when one was given.
  std::optional<std::string> member_name;
  // Action::Invalid: what is wrong, for standard error.
  std::string error;
};

// Reads the arguments after the program name. "--minimized" is the only
// option of a normal start; --help and --version win wherever they stand;
// --toggle stands alone.
Parsed parse(const std::vector<std::string>& args);

// The text --help prints.
std::string usage();
// The line --version prints: "Murla " and the version ("Murla 1.2.3").
std::string version_line();

}  // namespace murla::command_line
