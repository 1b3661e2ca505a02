// The command table against the committed command contract, the one file the
// web UI's facade tests and type checks read too: every name in table order,
// where it runs and on which pool, its argument keys in the order they are
// read with their types, and the shared states it is handed. A row that
// changes fails here until the contract is refreshed
// (cmake --build build --target update_command_contract) and committed.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/contract.h"
#include "main/command_table.h"
#include "platform/framework_commands.h"

namespace murla::command_table {
namespace {

using bridge::CommandRow;
using bridge::find_command;

const std::filesystem::path kContractDir = MURLA_COMMAND_CONTRACT_DIR;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CommandTableTest, EveryRowMatchesTheCommittedContract) {
  const Json contract = Json::parse(read_text(kContractDir / "command-contract.json"));
  const Json& rows = contract.at("commands");
  const auto table = command_table();
  std::vector<std::string> contract_names;
  for (const Json& row : rows) contract_names.push_back(row.at("name").get<std::string>());
  std::vector<std::string> table_names;
  for (const CommandRow& row : table) table_names.emplace_back(row.name);
  EXPECT_EQ(table_names, contract_names);

  for (const Json& expected : rows) {
    const std::string name = expected.at("name").get<std::string>();
    SCOPED_TRACE(name);
    const CommandRow* row = find_command(table, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(bridge::contract_row(*row).dump(), expected.dump());
  }
}

// The rows themselves are compared above; here the files' exact text, the
// TypeScript type included, so that a stale copy is caught with a short message.
TEST(CommandTableTest, TheCommittedContractFilesAreCurrent) {
  const auto table = command_table();
  const auto framework = platform::framework_command_names();
  constexpr std::string_view kRefresh = "refresh with: cmake --build build --target update_command_contract";
  EXPECT_TRUE(read_text(kContractDir / "command-contract.json") == bridge::contract_json(table, framework))
      << "command-contract.json is stale; " << kRefresh;
  EXPECT_TRUE(read_text(kContractDir / "command-contract.ts") == bridge::contract_typescript(table, framework))
      << "command-contract.ts is stale; " << kRefresh;
}

// The framework's commands are in the contract under the names the pages
// use: every one the platform knows, once, each a "plugin:" command.
TEST(CommandTableTest, TheContractListsEveryFrameworkCommand) {
  const Json contract = Json::parse(read_text(kContractDir / "command-contract.json"));
  std::vector<std::string> listed;
  for (const Json& name : contract.at("frameworkCommands")) listed.push_back(name.get<std::string>());
  std::vector<std::string> known;
  for (const std::string_view name : platform::framework_command_names()) {
    EXPECT_TRUE(platform::is_framework_command(name)) << name;
    known.emplace_back(name);
  }
  EXPECT_EQ(listed, known);
  EXPECT_FALSE(known.empty());
}

TEST(CommandTableTest, FrameworkCommandKeysAreServiceAndOperation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plugin:app|version", "appVersion"},
      {"plugin:window|set_always_on_top", "windowSetAlwaysOnTop"},
      {"plugin:clipboard-manager|read_text", "clipboardManagerReadText"},
      {"plugin:event|emit_to", "eventEmitTo"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(bridge::framework_command_key(name), key) << name;
}

TEST(CommandTableTest, EveryCommandHasItsOperation) {
  for (const CommandRow& row : command_table()) EXPECT_TRUE(row.available()) << row.name;
}

TEST(CommandTableTest, NamesAreMatchedByteForByte) {
  const auto table = command_table();
  EXPECT_NE(find_command(table, "store_get"), nullptr);
  for (std::string_view near_miss : {"Store_get", "store_get ", " store_get", "store_ge", "store_gett", ""}) {
    EXPECT_EQ(find_command(table, near_miss), nullptr) << '"' << near_miss << '"';
  }
}

}  // namespace
}  // namespace murla::command_table
