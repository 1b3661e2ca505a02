// The command table against the list of the web UI's commands: every name,
// where it runs, its argument keys in the order they are read with their
// types, and the shared state it is handed.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/command_table.h"

namespace murla::command_table {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// One command as the list writes it: name; "main" or "task"; the arguments as
// "key: type" with "?" after an optional key, a record by its record name;
// the injected values ("" for none).
struct ExpectedRow {
  std::string_view name;
  std::string_view runs;
  std::string_view args;
  std::string_view injected;
};

constexpr ExpectedRow kExpected[] = {
    {"quit_murla", "main", "", "application handle"},
    {"restart_murla", "main", "", "application handle"},
    {"store_get", "main", "key: text", "store"},
    {"store_set", "main", "key: text, value: JSON", "store"},
    {"store_delete", "main", "key: text", "store"},
    {"history_add", "main", "record: JSON", "store"},
    {"history_list", "main", "query?: JSON", "store"},
    {"history_count", "main", "query?: JSON", "store"},
    {"history_update", "main", "id: text, patch: JSON", "store"},
    {"history_delete", "main", "id: text", "store"},
    {"history_set_favorite", "main", "id: text, favorite: bool", "store"},
    {"save_audio_file", "main", "id: text, wavBase64: text", ""},
    {"save_pcm_as_wav", "main", "id: text, pcmBase64: text, sampleRate?: u32", ""},
    {"save_text_export", "task", "payload: TextExportPayload", "application handle"},
    {"save_full_export", "task", "payload: FullExportPayload", "application handle"},
    {"save_export_bundle", "task", "payload: ExportBundlePayload", "application handle"},
    {"paste_text", "main", "text: text, target?: AppContext", "application handle, window state, context detector"},
    {"copy_text", "main", "text: text", ""},
    {"get_active_app_context", "main", "", "context detector"},
    {"get_probe_result", "main", "", "context detector"},
    {"get_macos_permissions", "main", "", ""},
    {"request_accessibility_access", "main", "", ""},
    {"request_listen_event_access", "main", "", ""},
    {"open_macos_privacy_settings", "main", "kind: text", ""},
    {"show_overlay", "task", "", "application handle, window state"},
    {"hide_overlay", "task", "", "application handle, window state"},
    {"update_overlay_state", "task", "data: JSON", "application handle, window state"},
    {"get_overlay_state", "main", "", "window state"},
    {"overlay_pong", "main", "seq: u64", ""},
    {"prepare_meeting_window", "main", "meetingId: text", "application handle, window state"},
    {"show_meeting_window", "main", "meetingId: text", "application handle, window state"},
    {"hide_meeting_window", "main", "", "application handle, window state"},
    {"destroy_empty_meeting_window", "main", "meetingId: text", "application handle, window state, store"},
    {"get_voice_trigger_status", "main", "", "trigger-key manager, store"},
    {"get_voice_trigger_options", "main", "", ""},
    {"begin_voice_trigger_test", "main", "key: text", "application handle, trigger-key manager, trigger delivery state"},
    {"commit_voice_trigger_key", "main", "", "application handle, trigger-key manager, store"},
    {"cancel_voice_trigger_test", "main", "", "trigger-key manager"},
    {"clear_voice_trigger_key", "main", "", "application handle, trigger-key manager, store"},
    {"take_pending_voice_trigger", "main", "", "trigger delivery state"},
    {"ack_voice_trigger_wake", "main", "", "application handle, context detector"},
    {"set_recording_active", "main", "active: bool", "application handle, context detector"},
    {"set_voice_runtime_state", "main", "state: text", "application handle"},
    {"request_workspace_stream_ticket", "task", "baseUrl: text", "store"},
    {"get_workspace_status", "task", "baseUrl: text", "store"},
    {"enroll_workspace", "task", "baseUrl: text, inviteCode: text, userName: text, deviceLabel: text", "store"},
    {"set_trusted_backend_url", "task", "value: text, interactive: bool", "application handle, store"},
    {"reset_trusted_backend_url", "main", "", "store"},
    {"has_workspace_token", "main", "", ""},
    {"set_workspace_token", "main", "token: text", ""},
    {"delete_workspace_token", "main", "", ""},
    {"get_test_audio_b64", "main", "", ""},
    {"input_journal_create_session", "main", "input: CreateJournalSessionInput", "store"},
    {"input_journal_append_event", "main", "input: AppendJournalEventInput", "store"},
    {"input_journal_append_audio_chunk", "main", "input: AppendRecoveryAudioChunkInput", "store"},
    {"input_journal_finalize_session", "main", "input: FinalizeJournalSessionInput", "store"},
    {"input_journal_mark_recoverable", "main", "input: MarkJournalRecoverableInput", "store"},
    {"input_journal_status", "main", "sessionId: text", "store"},
    {"input_journal_list_recoverable", "main", "", "store"},
    {"input_journal_request_permanent_deletion", "main", "sessionId: text, updatedAt: i64", "store"},
    {"sync_transcript_session", "task", "baseUrl: text, sessionId: text", "store"},
    {"sync_pending_transcript_deletions", "task", "baseUrl: text", "store"},
    {"meeting_create_placeholder", "main", "session: MeetingSessionRecord, segment: MeetingSegmentRecord", "store"},
    {"meeting_discard_placeholder", "main", "meetingId: text", "store"},
    {"meeting_checkpoint", "main", "input: MeetingCheckpointInput", "store"},
    {"meeting_transition", "main", "input: MeetingStatusUpdate", "store"},
    {"meeting_list", "main", "query?: MeetingListQuery", "store"},
    {"meeting_get", "main", "meetingId: text", "store"},
    {"meeting_delete", "main", "meetingId: text", "store"},
    {"meeting_delete_with_audio", "main", "meetingId: text", "store, meeting audio manager"},
    {"meeting_mark_incomplete_recoverable", "main", "nowMs: i64", "store"},
    {"meeting_set_audio_capture_enabled", "main", "meetingId: text, enabled: bool, updatedAt: i64", "store"},
    {"meeting_audio_begin", "main", "meetingId: text, segmentIndex: i64, sampleRate: u32", "meeting audio manager, store"},
    {"meeting_audio_append", "main", "meetingId: text, segmentIndex: i64, pcmBase64: text", "meeting audio manager"},
    {"meeting_audio_finish", "main", "meetingId: text, segmentIndex: i64", "meeting audio manager, store"},
    {"meeting_audio_abort", "main", "meetingId: text, segmentIndex: i64", "meeting audio manager"},
    {"meeting_audio_delete_segment", "main", "meetingId: text, segmentIndex: i64", "meeting audio manager, store"},
    {"meeting_audio_export_segment", "main", "meetingId: text, segmentIndex: i64", "application handle, meeting audio manager, store"},
    {"get_auto_launch", "main", "", "application handle"},
    {"set_auto_launch", "main", "enable: bool", "application handle"},
    {"read_log_file", "main", "logType: text", ""},
    {"open_log_folder", "main", "", ""},
    {"get_diagnostics_preview", "main", "data: JSON", ""},
    {"create_diagnostics_zip", "main", "data: JSON", "store"},
    {"copy_diagnostics_zip", "main", "source: text, destination: text", ""},
    {"collect_settings", "main", "", "store"},
    {"get_client_runtime_info", "main", "", ""},
    {"get_update_status", "main", "", ""},
    {"check_for_updates", "main", "", ""},
    {"download_update", "task", "url: text, sha512: text, size: u64", "store"},
    {"install_downloaded_update", "main", "filePath: text, sha512: text, size: u64", ""},
    {"reveal_file_in_folder", "main", "filePath: text", ""},
    {"save_audio_to_downloads", "main", "base64Data: text, filename: text", ""},
    {"submit_feedback", "task", "baseUrl: text, data: FeedbackSubmission", "store"},
    {"get_feedback_ticket", "task", "baseUrl: text, ticketId: text", "store"},
    {"withdraw_feedback_ticket", "task", "baseUrl: text, ticketId: text", "store"},
};

std::string rendered_args(const CommandRow& row) {
  std::string out;
  for (const ArgDecl& arg : row.args) {
    if (!out.empty()) out += ", ";
    out += arg.key;
    if (arg.optional) out += "?";
    out += ": ";
    out += arg.type == ArgType::Record ? arg.record : command_args::arg_type_name(arg.type);
  }
  return out;
}

std::string rendered_injected(const CommandRow& row) {
  std::string out;
  for (const Injected injected : row.injected) {
    if (!out.empty()) out += ", ";
    out += injected_description(injected);
  }
  return out;
}

TEST(CommandTableTest, EveryRowMatchesTheCommandList) {
  const auto table = command_table();
  std::vector<std::string_view> table_names;
  for (const CommandRow& row : table) table_names.push_back(row.name);
  std::vector<std::string_view> expected_names;
  for (const ExpectedRow& row : kExpected) expected_names.push_back(row.name);
  // The same names, each once.
  EXPECT_THAT(table_names, UnorderedElementsAreArray(expected_names));
  EXPECT_EQ(std::set<std::string_view>(table_names.begin(), table_names.end()).size(), table_names.size());

  for (const ExpectedRow& expected : kExpected) {
    SCOPED_TRACE(expected.name);
    const CommandRow* row = find_command(table, expected.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(is_task(row->runs) ? "task" : "main", expected.runs);
    EXPECT_EQ(rendered_args(*row), expected.args);
    EXPECT_EQ(rendered_injected(*row), expected.injected);
  }
}

TEST(CommandTableTest, TasksRunOnThePoolOfTheirKind) {
  std::map<std::string_view, Runs> tasks;
  for (const CommandRow& row : command_table()) {
    if (is_task(row.runs)) tasks.emplace(row.name, row.runs);
  }
  const std::map<std::string_view, Runs> expected{
      {"save_text_export", Runs::BlockingFileTask},
      {"save_full_export", Runs::BlockingFileTask},
      {"save_export_bundle", Runs::BlockingFileTask},
      {"show_overlay", Runs::Task},
      {"hide_overlay", Runs::Task},
      {"update_overlay_state", Runs::Task},
      {"request_workspace_stream_ticket", Runs::NetworkTask},
      {"get_workspace_status", Runs::NetworkTask},
      {"enroll_workspace", Runs::NetworkTask},
      {"set_trusted_backend_url", Runs::NetworkTask},
      {"sync_transcript_session", Runs::NetworkTask},
      {"sync_pending_transcript_deletions", Runs::NetworkTask},
      {"download_update", Runs::NetworkTask},
      {"submit_feedback", Runs::NetworkTask},
      {"get_feedback_ticket", Runs::NetworkTask},
      {"withdraw_feedback_ticket", Runs::NetworkTask},
  };
  EXPECT_EQ(tasks, expected);
}

TEST(CommandTableTest, OnlyTheLandedOperationsAreWired) {
  std::vector<std::string_view> wired;
  for (const CommandRow& row : command_table()) {
    if (row.available()) wired.push_back(row.name);
  }
  EXPECT_THAT(wired, ElementsAre("quit_murla", "restart_murla", "store_get", "store_set", "store_delete",
                                 "history_add", "history_list", "history_count", "history_update", "history_delete",
                                 "history_set_favorite", "save_audio_file", "save_pcm_as_wav",
                                 "save_text_export", "save_full_export", "save_export_bundle",
                                 "get_voice_trigger_status", "get_voice_trigger_options", "begin_voice_trigger_test",
                                 "commit_voice_trigger_key", "cancel_voice_trigger_test", "clear_voice_trigger_key",
                                 "read_log_file", "open_log_folder", "get_update_status", "check_for_updates"));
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
