#include "main/command_table.h"

#include "commands/audio.h"
#include "commands/context.h"
#include "commands/diagnostics.h"
#include "commands/diagnostics_archive.h"
#include "commands/diagnostics_preview.h"
#include "commands/export.h"
#include "commands/feedback.h"
#include "commands/files.h"
#include "commands/history.h"
#include "commands/inject.h"
#include "commands/input_journal.h"
#include "commands/meeting.h"
#include "commands/meeting_audio.h"
#include "commands/meeting_window.h"
#include "commands/overlay.h"
#include "commands/permissions.h"
#include "commands/runtime.h"
#include "commands/states.h"
#include "commands/storage.h"
#include "commands/system.h"
#include "commands/transcript_sync.h"
#include "commands/update.h"
#include "commands/voice_trigger.h"
#include "commands/workspace.h"

namespace murla::command_table {
namespace {

using bridge::boolean;
using bridge::i64;
using bridge::json;
using bridge::optional;
using bridge::record;
using bridge::text;
using bridge::u32;
using bridge::u64;
using commands::kApp;
using commands::kDelivery;
using commands::kDetector;
using commands::kEarlyCapture;
using commands::kMeetingAudio;
using commands::kStorage;
using commands::kTriggerManager;
using commands::kWindowState;

constexpr bridge::Runs kMain = bridge::Runs::Main;
constexpr bridge::Runs kTask = bridge::Runs::Task;
constexpr bridge::Runs kNetwork = bridge::Runs::NetworkTask;
constexpr bridge::Runs kBlockingFile = bridge::Runs::BlockingFileTask;
constexpr bridge::Runs kDurable = bridge::Runs::DurableWrite;

// Arguments are listed in the order in which they are read.
constexpr bridge::CommandRow kCommands[] = {
    // Application shell.
    {"quit_murla", kMain, {}, {kApp}, &commands::system::ops::quit_murla},
    {"restart_murla", kMain, {}, {kApp}, &commands::system::ops::restart_murla},

    // Settings, collections, history, recordings, exports.
    {"store_get", kMain, {text("key")}, {kStorage}, &commands::storage::ops::store_get},
    {"store_set", kMain, {text("key"), json("value")}, {kStorage}, &commands::storage::ops::store_set},
    {"store_delete", kMain, {text("key")}, {kStorage}, &commands::storage::ops::store_delete},
    {"history_add", kDurable, {json("record")}, {kStorage}, &commands::storage::ops::history_add},
    {"history_list", kMain, {optional(json("query"))}, {kStorage}, &commands::storage::ops::history_list},
    {"history_count", kMain, {optional(json("query"))}, {kStorage}, &commands::storage::ops::history_count},
    {"history_update", kMain, {text("id"), json("patch")}, {kStorage}, &commands::storage::ops::history_update},
    {"history_delete", kMain, {text("id")}, {kStorage}, &commands::storage::ops::history_delete},
    {"history_set_favorite",
     kMain,
     {text("id"), boolean("favorite")},
     {kStorage},
     &commands::storage::ops::history_set_favorite},
    {"save_audio_file", kMain, {text("id"), text("wavBase64")}, {}, &commands::audio::ops::save_audio_file},
    {"save_pcm_as_wav",
     kMain,
     {text("id"), text("pcmBase64"), optional(u32("sampleRate"))},
     {},
     &commands::audio::ops::save_pcm_as_wav},
    {"save_text_export",
     kBlockingFile,
     {record("payload", "TextExportPayload")},
     {kApp},
     &commands::export_::ops::save_text_export},
    {"save_full_export",
     kBlockingFile,
     {record("payload", "FullExportPayload")},
     {kApp},
     &commands::export_::ops::save_full_export},
    {"save_export_bundle",
     kBlockingFile,
     {record("payload", "ExportBundlePayload")},
     {kApp},
     &commands::export_::ops::save_export_bundle},

    // Native dictation input and output.
    {"paste_text",
     kMain,
     {text("text"), optional(record("target", "AppContext"))},
     {kApp, kWindowState, kDetector},
     &commands::paste::ops::paste_text},
    {"copy_text", kMain, {text("text")}, {}, &commands::paste::ops::copy_text},
    {"get_active_app_context", kMain, {}, {kDetector}, &commands::context::ops::get_active_app_context},
    {"get_probe_result", kMain, {}, {kDetector}, &commands::paste::ops::get_probe_result},
    {"get_macos_permissions", kMain, {}, {}, &commands::permissions::ops::get_macos_permissions},
    {"request_accessibility_access", kMain, {}, {}, &commands::permissions::ops::request_accessibility_access},
    {"request_listen_event_access", kMain, {}, {}, &commands::permissions::ops::request_listen_event_access},
    {"open_macos_privacy_settings",
     kMain,
     {text("kind")},
     {},
     &commands::permissions::ops::open_macos_privacy_settings},
    {"show_overlay", kTask, {}, {kApp, kWindowState}, &commands::overlay::ops::show_overlay},
    {"hide_overlay", kTask, {}, {kApp, kWindowState}, &commands::overlay::ops::hide_overlay},
    {"update_overlay_state",
     kTask,
     {json("data")},
     {kApp, kWindowState},
     &commands::overlay::ops::update_overlay_state},
    {"get_overlay_state", kMain, {}, {kWindowState}, &commands::overlay::ops::get_overlay_state},
    {"overlay_pong", kMain, {u64("seq")}, {}, &commands::overlay::ops::overlay_pong},
    {"prepare_meeting_window",
     kMain,
     {text("meetingId")},
     {kApp, kWindowState},
     &commands::meeting_window::ops::prepare_meeting_window},
    {"show_meeting_window",
     kMain,
     {text("meetingId")},
     {kApp, kWindowState},
     &commands::meeting_window::ops::show_meeting_window},
    {"hide_meeting_window", kMain, {}, {kApp, kWindowState}, &commands::meeting_window::ops::hide_meeting_window},
    {"destroy_empty_meeting_window",
     kMain,
     {text("meetingId")},
     {kApp, kWindowState, kStorage},
     &commands::meeting_window::ops::destroy_empty_meeting_window},
    {"get_voice_trigger_status",
     kMain,
     {},
     {kTriggerManager, kStorage},
     &commands::voice_trigger::ops::get_voice_trigger_status},
    {"get_voice_trigger_options", kMain, {}, {}, &commands::voice_trigger::ops::get_voice_trigger_options},
    {"begin_voice_trigger_test",
     kMain,
     {text("key")},
     {kApp, kTriggerManager, kDelivery},
     &commands::voice_trigger::ops::begin_voice_trigger_test},
    {"commit_voice_trigger_key",
     kMain,
     {},
     {kApp, kTriggerManager, kStorage},
     &commands::voice_trigger::ops::commit_voice_trigger_key},
    {"cancel_voice_trigger_test",
     kMain,
     {},
     {kTriggerManager},
     &commands::voice_trigger::ops::cancel_voice_trigger_test},
    {"clear_voice_trigger_key",
     kMain,
     {},
     {kApp, kTriggerManager, kStorage},
     &commands::voice_trigger::ops::clear_voice_trigger_key},
    {"take_pending_voice_trigger", kMain, {}, {kDelivery}, &commands::runtime::ops::take_pending_voice_trigger},
    {"take_early_capture",
     kTask,
     {text("headPcmBase64")},
     {kEarlyCapture},
     &commands::runtime::ops::take_early_capture},
    {"drop_early_capture", kTask, {}, {kEarlyCapture}, &commands::runtime::ops::drop_early_capture},
    {"ack_voice_trigger_wake", kMain, {}, {kApp, kDetector}, &commands::runtime::ops::ack_voice_trigger_wake},
    {"set_recording_active",
     kMain,
     {boolean("active")},
     {kApp, kDetector},
     &commands::runtime::ops::set_recording_active},
    {"set_voice_runtime_state", kMain, {text("state")}, {kApp}, &commands::runtime::ops::set_voice_runtime_state},

    // Voice runtime and backend connection.
    {"request_workspace_stream_ticket",
     kNetwork,
     {text("baseUrl")},
     {kStorage},
     &commands::workspace::ops::request_workspace_stream_ticket},
    {"get_workspace_status", kNetwork, {text("baseUrl")}, {kStorage}, &commands::workspace::ops::get_workspace_status},
    {"enroll_workspace",
     kNetwork,
     {text("baseUrl"), text("inviteCode"), text("userName"), text("deviceLabel")},
     {kStorage},
     &commands::workspace::ops::enroll_workspace},
    {"set_trusted_backend_url",
     kNetwork,
     {text("value"), boolean("interactive")},
     {kApp, kStorage},
     &commands::workspace::ops::set_trusted_backend_url},
    {"reset_trusted_backend_url", kMain, {}, {kStorage}, &commands::workspace::ops::reset_trusted_backend_url},
    {"has_workspace_token", kTask, {}, {}, &commands::workspace::ops::has_workspace_token},
    {"set_workspace_token", kMain, {text("token")}, {}, &commands::workspace::ops::set_workspace_token},
    {"delete_workspace_token", kMain, {}, {}, &commands::workspace::ops::delete_workspace_token},
    {"get_test_audio_b64", kMain, {}, {}, &commands::workspace::ops::get_test_audio_b64},

    // Input journal.
    {"input_journal_create_session",
     kDurable,
     {record("input", "CreateJournalSessionInput")},
     {kStorage},
     &commands::input_journal::ops::create_session},
    {"input_journal_append_event",
     kDurable,
     {record("input", "AppendJournalEventInput")},
     {kStorage},
     &commands::input_journal::ops::append_event},
    {"input_journal_append_audio_chunk",
     kDurable,
     {record("input", "AppendRecoveryAudioChunkInput")},
     {kStorage},
     &commands::input_journal::ops::append_audio_chunk},
    {"input_journal_finalize_session",
     kDurable,
     {record("input", "FinalizeJournalSessionInput")},
     {kStorage},
     &commands::input_journal::ops::finalize_session},
    {"input_journal_mark_recoverable",
     kDurable,
     {record("input", "MarkJournalRecoverableInput")},
     {kStorage},
     &commands::input_journal::ops::mark_recoverable},
    {"input_journal_status", kMain, {text("sessionId")}, {kStorage}, &commands::input_journal::ops::status},
    {"input_journal_list_recoverable", kMain, {}, {kStorage}, &commands::input_journal::ops::list_recoverable},
    {"input_journal_request_permanent_deletion",
     kDurable,
     {text("sessionId"), i64("updatedAt")},
     {kStorage},
     &commands::input_journal::ops::request_permanent_deletion},
    {"sync_transcript_session",
     kNetwork,
     {text("baseUrl"), text("sessionId")},
     {kStorage},
     &commands::transcript_sync::ops::sync_transcript_session},
    {"sync_pending_transcript_deletions",
     kNetwork,
     {text("baseUrl")},
     {kStorage},
     &commands::transcript_sync::ops::sync_pending_transcript_deletions},
    {"list_pending_transcript_uploads",
     kMain,
     {},
     {kStorage},
     &commands::transcript_sync::ops::list_pending_transcript_uploads},

    // Meetings.
    {"meeting_create_placeholder",
     kMain,
     {record("session", "MeetingSessionRecord"), record("segment", "MeetingSegmentRecord")},
     {kStorage},
     &commands::meeting::ops::meeting_create_placeholder},
    {"meeting_discard_placeholder",
     kMain,
     {text("meetingId")},
     {kStorage},
     &commands::meeting::ops::meeting_discard_placeholder},
    {"meeting_checkpoint",
     kMain,
     {record("input", "MeetingCheckpointInput")},
     {kStorage},
     &commands::meeting::ops::meeting_checkpoint},
    {"meeting_transition",
     kMain,
     {record("input", "MeetingStatusUpdate")},
     {kStorage},
     &commands::meeting::ops::meeting_transition},
    {"meeting_list",
     kMain,
     {optional(record("query", "MeetingListQuery"))},
     {kStorage},
     &commands::meeting::ops::meeting_list},
    {"meeting_get", kMain, {text("meetingId")}, {kStorage}, &commands::meeting::ops::meeting_get},
    {"meeting_delete", kMain, {text("meetingId")}, {kStorage}, &commands::meeting::ops::meeting_delete},
    {"meeting_delete_with_audio",
     kMain,
     {text("meetingId")},
     {kStorage, kMeetingAudio},
     &commands::meeting_audio::ops::meeting_delete_with_audio},
    {"meeting_mark_incomplete_recoverable",
     kMain,
     {i64("nowMs")},
     {kStorage},
     &commands::meeting::ops::meeting_mark_incomplete_recoverable},
    {"meeting_set_audio_capture_enabled",
     kMain,
     {text("meetingId"), boolean("enabled"), i64("updatedAt")},
     {kStorage},
     &commands::meeting::ops::meeting_set_audio_capture_enabled},
    {"meeting_audio_begin",
     kMain,
     {text("meetingId"), i64("segmentIndex"), u32("sampleRate")},
     {kMeetingAudio, kStorage},
     &commands::meeting_audio::ops::meeting_audio_begin},
    {"meeting_audio_append",
     kMain,
     {text("meetingId"), i64("segmentIndex"), text("pcmBase64")},
     {kMeetingAudio},
     &commands::meeting_audio::ops::meeting_audio_append},
    {"meeting_audio_finish",
     kMain,
     {text("meetingId"), i64("segmentIndex")},
     {kMeetingAudio, kStorage},
     &commands::meeting_audio::ops::meeting_audio_finish},
    {"meeting_audio_abort",
     kMain,
     {text("meetingId"), i64("segmentIndex")},
     {kMeetingAudio},
     &commands::meeting_audio::ops::meeting_audio_abort},
    {"meeting_audio_delete_segment",
     kMain,
     {text("meetingId"), i64("segmentIndex")},
     {kMeetingAudio, kStorage},
     &commands::meeting_audio::ops::meeting_audio_delete_segment},
    {"meeting_audio_export_segment",
     kMain,
     {text("meetingId"), i64("segmentIndex")},
     {kApp, kMeetingAudio, kStorage},
     &commands::meeting_audio::ops::meeting_audio_export_segment},

    // Diagnostics, feedback and maintenance.
    {"get_auto_launch", kMain, {}, {kApp}, &commands::system::ops::get_auto_launch},
    {"set_auto_launch", kMain, {boolean("enable")}, {kApp}, &commands::system::ops::set_auto_launch},
    {"read_log_file", kMain, {text("logType")}, {}, &commands::diagnostics::ops::read_log_file},
    {"open_log_folder", kMain, {}, {}, &commands::diagnostics::ops::open_log_folder},
    {"get_diagnostics_preview", kMain, {json("data")}, {}, &commands::diagnostics::ops::get_diagnostics_preview},
    {"create_diagnostics_zip", kMain, {json("data")}, {kStorage}, &commands::diagnostics::ops::create_diagnostics_zip},
    {"copy_diagnostics_zip",
     kMain,
     {text("source"), text("destination")},
     {},
     &commands::diagnostics::ops::copy_diagnostics_zip},
    {"collect_settings", kMain, {}, {kStorage}, &commands::diagnostics::ops::collect_settings},
    {"get_client_runtime_info", kMain, {}, {}, &commands::system::ops::get_client_runtime_info},
    {"get_update_status", kMain, {}, {}, &commands::system::ops::update_status},
    {"check_for_updates", kMain, {}, {}, &commands::system::ops::update_status},
    {"download_update",
     kNetwork,
     {text("url"), text("sha512"), u64("size")},
     {kStorage},
     &commands::update::ops::download_update},
    {"install_downloaded_update",
     kMain,
     {text("filePath"), text("sha512"), u64("size")},
     {},
     &commands::update::ops::install_downloaded_update},
    {"reveal_file_in_folder", kMain, {text("filePath")}, {}, &commands::system::ops::reveal_file_in_folder},
    {"save_audio_to_downloads",
     kMain,
     {text("base64Data"), text("filename")},
     {},
     &commands::system::ops::save_audio_to_downloads},
    {"submit_feedback",
     kNetwork,
     {text("baseUrl"), record("data", "FeedbackSubmission")},
     {kStorage},
     &commands::feedback::ops::submit_feedback},
    {"get_feedback_ticket",
     kNetwork,
     {text("baseUrl"), text("ticketId")},
     {kStorage},
     &commands::feedback::ops::get_feedback_ticket},
    {"withdraw_feedback_ticket",
     kNetwork,
     {text("baseUrl"), text("ticketId")},
     {kStorage},
     &commands::feedback::ops::withdraw_feedback_ticket},
};

}  // namespace

std::span<const bridge::CommandRow> command_table() { return kCommands; }

}  // namespace murla::command_table
