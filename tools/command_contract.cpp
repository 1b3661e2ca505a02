// murla-command-contract <folder>
//
// Writes the command contract of the application's command table into the
// folder: command-contract.json (the rows and the framework's own command
// names) and command-contract.ts (the argument type of every command, and the
// framework commands by service and operation). A file that already holds the same text is
// left alone, so its time stamp only moves when the table changes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "bridge/contract.h"
#include "main/command_table.h"
#include "platform/framework_commands.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_text(path) == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "murla-command-contract: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: murla-command-contract <folder>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "murla-command-contract: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  const auto table = murla::command_table::command_table();
  const auto framework = murla::platform::framework_command_names();
  const bool json = write_if_changed(folder / "command-contract.json", murla::bridge::contract_json(table, framework));
  const bool typescript =
      write_if_changed(folder / "command-contract.ts", murla::bridge::contract_typescript(table, framework));
  return json && typescript ? 0 : 1;
}
