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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/contract.h"
#include "main/command_table.h"

namespace murla::command_table {
namespace {

using bridge::CommandRow;
using bridge::find_command;
using bridge::placeholder_commands;
using ::testing::ElementsAre;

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
  constexpr std::string_view kRefresh = "refresh with: cmake --build build --target update_command_contract";
  EXPECT_TRUE(read_text(kContractDir / "command-contract.json") == bridge::contract_json(table))
      << "command-contract.json is stale; " << kRefresh;
  EXPECT_TRUE(read_text(kContractDir / "command-contract.ts") == bridge::contract_typescript(table))
      << "command-contract.ts is stale; " << kRefresh;
}

TEST(CommandTableTest, OnlyTheLandedOperationsAreWired) {
  std::vector<std::string_view> wired;
  for (const CommandRow& row : command_table()) {
    if (row.available()) wired.push_back(row.name);
  }
  EXPECT_THAT(
      wired,
      ElementsAre("quit_murla", "restart_murla", "store_get", "store_set", "store_delete", "history_add",
                  "history_list", "history_count", "history_update", "history_delete", "history_set_favorite",
                  "save_audio_file", "save_pcm_as_wav", "save_text_export", "save_full_export", "save_export_bundle",
                  "paste_text", "copy_text", "get_active_app_context", "get_probe_result", "get_macos_permissions",
                  "request_accessibility_access", "request_listen_event_access", "open_macos_privacy_settings",
                  "show_overlay", "hide_overlay", "update_overlay_state", "get_overlay_state", "overlay_pong",
                  "get_voice_trigger_status", "get_voice_trigger_options", "begin_voice_trigger_test",
                  "commit_voice_trigger_key", "cancel_voice_trigger_test", "clear_voice_trigger_key",
                  "take_pending_voice_trigger", "ack_voice_trigger_wake", "set_recording_active",
                  "set_voice_runtime_state", "request_workspace_stream_ticket", "get_workspace_status",
                  "enroll_workspace", "set_trusted_backend_url", "reset_trusted_backend_url", "has_workspace_token",
                  "set_workspace_token", "delete_workspace_token", "get_test_audio_b64", "input_journal_create_session",
                  "input_journal_append_event", "input_journal_append_audio_chunk", "input_journal_finalize_session",
                  "input_journal_mark_recoverable", "input_journal_status", "input_journal_list_recoverable",
                  "input_journal_request_permanent_deletion", "get_auto_launch", "set_auto_launch", "read_log_file",
                  "open_log_folder", "get_diagnostics_preview", "create_diagnostics_zip", "copy_diagnostics_zip",
                  "collect_settings", "get_client_runtime_info", "get_update_status", "check_for_updates",
                  "reveal_file_in_folder", "save_audio_to_downloads"));
  EXPECT_EQ(placeholder_commands(command_table()).size(), command_table().size() - wired.size());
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
