#include "main/command_table.h"

#include <fmt/format.h>

#include "base/fatal.h"
#include "commands/audio.h"
#include "commands/diagnostics.h"
#include "commands/export.h"
#include "commands/history.h"
#include "commands/storage.h"
#include "commands/system.h"
#include "commands/voice_trigger.h"
#include "diagnostics/diagnostic_log.h"
#include "keyboard/key_monitor.h"
#include "keyboard/voice_trigger_manager.h"
#include "main/app_config.h"
#include "platform/app.h"

namespace murla::command_table {
namespace {

using command_args::boolean;
using command_args::i64;
using command_args::json;
using command_args::optional;
using command_args::record;
using command_args::text;
using command_args::u32;
using command_args::u64;

constexpr Injected kApp = Injected::App;
constexpr Injected kStorage = Injected::Storage;
constexpr Injected kMeetingAudio = Injected::MeetingAudioManager;
constexpr Injected kTriggerManager = Injected::TriggerManager;
constexpr Injected kDelivery = Injected::Delivery;
constexpr Injected kWindowState = Injected::WindowState;
constexpr Injected kDetector = Injected::Detector;

constexpr Runs kMain = Runs::Main;
constexpr Runs kTask = Runs::Task;
constexpr Runs kNetwork = Runs::NetworkTask;
constexpr Runs kBlockingFile = Runs::BlockingFileTask;

CommandOutcome status_outcome(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

// Application shell.

CommandOutcome quit_murla(CommandCall& call) {
  call.app().exit(0);
  // The page may not see this: the loop may be gone before it is delivered.
  return Json(nullptr);
}

CommandOutcome restart_murla(CommandCall& call) {
  // The process restarts; this request is never answered.
  call.app().restart();
  return NoReply{};
}

// Settings and collections.

CommandOutcome store_get(CommandCall& call) {
  return commands::storage::store_get(call.state<storage::Storage>(), call.text("key"));
}

CommandOutcome store_set(CommandCall& call) {
  return status_outcome(
      commands::storage::store_set(call.state<storage::Storage>(), call.text("key"), call.json("value")));
}

CommandOutcome store_delete(CommandCall& call) {
  return status_outcome(commands::storage::store_delete(call.state<storage::Storage>(), call.text("key")));
}

// The trigger key.

CommandOutcome json_outcome(Result<Json> result) {
  if (!result) return result.take_error();
  return std::move(result.value());
}

// The permissions the trigger-key status reports.
// TODO(permissions): not read yet; both are reported as not granted (input
// monitoring still shows granted while the monitor runs). Once the permission
// checks land this becomes {preflight.ax_trusted, preflight.listen_event} of
// murla::permissions::system_preflight().
commands::voice_trigger::TriggerPermissions trigger_permissions() { return {}; }

CommandOutcome get_voice_trigger_options(CommandCall&) { return commands::voice_trigger::voice_trigger_options(); }

CommandOutcome get_voice_trigger_status(CommandCall& call) {
  return commands::voice_trigger::voice_trigger_status(call.state<keyboard::VoiceTriggerManager>(),
                                                       call.state<storage::Storage>(), trigger_permissions());
}

CommandOutcome begin_voice_trigger_test(CommandCall& call) {
  return json_outcome(commands::voice_trigger::begin_voice_trigger_test(
      call.app().states().get<keyboard::macos::KeyMonitor>(), call.state<keyboard::VoiceTriggerManager>(),
      call.text("key")));
}

CommandOutcome commit_voice_trigger_key(CommandCall& call) {
  return json_outcome(commands::voice_trigger::commit_voice_trigger_key(
      call.app(), call.app().states().get<keyboard::macos::KeyMonitor>(), call.state<keyboard::VoiceTriggerManager>(),
      call.state<storage::Storage>(), trigger_permissions()));
}

CommandOutcome cancel_voice_trigger_test(CommandCall& call) {
  commands::voice_trigger::cancel_voice_trigger_test(call.state<keyboard::VoiceTriggerManager>());
  return Json(nullptr);
}

CommandOutcome clear_voice_trigger_key(CommandCall& call) {
  return status_outcome(commands::voice_trigger::clear_voice_trigger_key(
      call.app(), call.state<keyboard::VoiceTriggerManager>(), call.state<storage::Storage>()));
}

// Saved dictation recordings.

CommandOutcome text_outcome(Result<std::string> result) {
  if (!result) return result.take_error();
  return Json(std::move(result.value()));
}

CommandOutcome save_audio_file(CommandCall& call) {
  return text_outcome(commands::audio::save_audio_file(commands::audio::audio_dir(), call.text("id"),
                                                       call.text("wavBase64")));
}

CommandOutcome save_pcm_as_wav(CommandCall& call) {
  const std::optional<std::uint32_t> rate =
      call.given("sampleRate") ? std::optional<std::uint32_t>(call.u32("sampleRate")) : std::nullopt;
  return text_outcome(
      commands::audio::save_pcm_as_wav(commands::audio::audio_dir(), call.text("id"), call.text("pcmBase64"), rate));
}

// Exports. The payload record is read here, so that a payload the reader
// refuses is answered with the bridge's argument error for `payload`.

CommandOutcome saved_path_outcome(Result<std::optional<std::string>> result) {
  if (!result) return result.take_error();
  if (!result.value()) return Json(nullptr);
  return Json(std::move(*result.value()));
}

Error payload_error(const CommandCall& call, const Error& reason) {
  return make_error(command_args::invalid_args_text(call.name(), "payload", reason.text));
}

CommandOutcome save_text_export(CommandCall& call) {
  auto payload = commands::export_::read_text_export_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return saved_path_outcome(commands::export_::save_text_export(call.app(), payload.value()));
}

CommandOutcome save_full_export(CommandCall& call) {
  auto payload = commands::export_::read_full_export_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return saved_path_outcome(
      commands::export_::save_full_export(call.app(), payload.value(), commands::audio::audio_dir()));
}

CommandOutcome save_export_bundle(CommandCall& call) {
  auto payload = commands::export_::read_export_bundle_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return saved_path_outcome(commands::export_::save_export_bundle(call.app(), payload.value()));
}

// Dictation history.

CommandOutcome history_add(CommandCall& call) {
  return status_outcome(commands::storage::history_add(call.state<storage::Storage>(), call.json("record")));
}

CommandOutcome history_list(CommandCall& call) {
  const Json query = call.given("query") ? call.json("query") : Json(nullptr);
  return commands::storage::history_list(call.state<storage::Storage>(), query);
}

CommandOutcome history_count(CommandCall& call) {
  const Json query = call.given("query") ? call.json("query") : Json(nullptr);
  return Json(commands::storage::history_count(call.state<storage::Storage>(), query));
}

CommandOutcome history_update(CommandCall& call) {
  return status_outcome(
      commands::storage::history_update(call.state<storage::Storage>(), call.text("id"), call.json("patch")));
}

CommandOutcome history_delete(CommandCall& call) {
  return status_outcome(commands::storage::history_delete(call.state<storage::Storage>(), call.text("id")));
}

CommandOutcome history_set_favorite(CommandCall& call) {
  return status_outcome(commands::storage::history_set_favorite(call.state<storage::Storage>(), call.text("id"),
                                                                call.boolean("favorite")));
}

// The diagnostic log.

CommandOutcome read_log_file(CommandCall& call) {
  return saved_path_outcome(commands::diagnostics::read_log_file(murla::diagnostics::log_dir(), call.text("logType")));
}

CommandOutcome open_log_folder(CommandCall&) {
  return status_outcome(commands::diagnostics::open_log_folder(murla::diagnostics::log_dir()));
}

// Updates: both names are one operation.

CommandOutcome update_status(CommandCall&) { return commands::system::update_status(); }

// The table. Arguments are listed in the order in which they are read.
// Rows without an operation belong to subsystems that have not landed yet.
constexpr CommandRow kCommands[] = {
    // Application shell.
    {"quit_murla", kMain, {}, {kApp}, &quit_murla},
    {"restart_murla", kMain, {}, {kApp}, &restart_murla},

    // Settings, collections, history, recordings, exports.
    {"store_get", kMain, {text("key")}, {kStorage}, &store_get},
    {"store_set", kMain, {text("key"), json("value")}, {kStorage}, &store_set},
    {"store_delete", kMain, {text("key")}, {kStorage}, &store_delete},
    {"history_add", kMain, {json("record")}, {kStorage}, &history_add},
    {"history_list", kMain, {optional(json("query"))}, {kStorage}, &history_list},
    {"history_count", kMain, {optional(json("query"))}, {kStorage}, &history_count},
    {"history_update", kMain, {text("id"), json("patch")}, {kStorage}, &history_update},
    {"history_delete", kMain, {text("id")}, {kStorage}, &history_delete},
    {"history_set_favorite", kMain, {text("id"), boolean("favorite")}, {kStorage}, &history_set_favorite},
    {"save_audio_file", kMain, {text("id"), text("wavBase64")}, {}, &save_audio_file},
    {"save_pcm_as_wav", kMain, {text("id"), text("pcmBase64"), optional(u32("sampleRate"))}, {}, &save_pcm_as_wav},
    {"save_text_export", kBlockingFile, {record("payload", "TextExportPayload")}, {kApp}, &save_text_export},
    {"save_full_export", kBlockingFile, {record("payload", "FullExportPayload")}, {kApp}, &save_full_export},
    {"save_export_bundle", kBlockingFile, {record("payload", "ExportBundlePayload")}, {kApp}, &save_export_bundle},

    // Native dictation input and output.
    {"paste_text", kMain, {text("text"), optional(record("target", "AppContext"))}, {kApp, kWindowState, kDetector}},
    {"copy_text", kMain, {text("text")}, {}},
    {"get_active_app_context", kMain, {}, {kDetector}},
    {"get_probe_result", kMain, {}, {kDetector}},
    {"get_macos_permissions", kMain, {}, {}},
    {"request_accessibility_access", kMain, {}, {}},
    {"request_listen_event_access", kMain, {}, {}},
    {"open_macos_privacy_settings", kMain, {text("kind")}, {}},
    {"show_overlay", kTask, {}, {kApp, kWindowState}},
    {"hide_overlay", kTask, {}, {kApp, kWindowState}},
    {"update_overlay_state", kTask, {json("data")}, {kApp, kWindowState}},
    {"get_overlay_state", kMain, {}, {kWindowState}},
    {"overlay_pong", kMain, {u64("seq")}, {}},
    {"prepare_meeting_window", kMain, {text("meetingId")}, {kApp, kWindowState}},
    {"show_meeting_window", kMain, {text("meetingId")}, {kApp, kWindowState}},
    {"hide_meeting_window", kMain, {}, {kApp, kWindowState}},
    {"destroy_empty_meeting_window", kMain, {text("meetingId")}, {kApp, kWindowState, kStorage}},
    {"get_voice_trigger_status", kMain, {}, {kTriggerManager, kStorage}, &get_voice_trigger_status},
    {"get_voice_trigger_options", kMain, {}, {}, &get_voice_trigger_options},
    {"begin_voice_trigger_test", kMain, {text("key")}, {kApp, kTriggerManager, kDelivery}, &begin_voice_trigger_test},
    {"commit_voice_trigger_key", kMain, {}, {kApp, kTriggerManager, kStorage}, &commit_voice_trigger_key},
    {"cancel_voice_trigger_test", kMain, {}, {kTriggerManager}, &cancel_voice_trigger_test},
    {"clear_voice_trigger_key", kMain, {}, {kApp, kTriggerManager, kStorage}, &clear_voice_trigger_key},
    {"take_pending_voice_trigger", kMain, {}, {kDelivery}},
    {"ack_voice_trigger_wake", kMain, {}, {kApp, kDetector}},
    {"set_recording_active", kMain, {boolean("active")}, {kApp, kDetector}},
    {"set_voice_runtime_state", kMain, {text("state")}, {kApp}},

    // Voice runtime and backend connection.
    {"request_workspace_stream_ticket", kNetwork, {text("baseUrl")}, {kStorage}},
    {"get_workspace_status", kNetwork, {text("baseUrl")}, {kStorage}},
    {"enroll_workspace", kNetwork, {text("baseUrl"), text("inviteCode"), text("userName"), text("deviceLabel")},
     {kStorage}},
    {"set_trusted_backend_url", kNetwork, {text("value"), boolean("interactive")}, {kApp, kStorage}},
    {"reset_trusted_backend_url", kMain, {}, {kStorage}},
    {"has_workspace_token", kMain, {}, {}},
    {"set_workspace_token", kMain, {text("token")}, {}},
    {"delete_workspace_token", kMain, {}, {}},
    {"get_test_audio_b64", kMain, {}, {}},

    // Input journal.
    {"input_journal_create_session", kMain, {record("input", "CreateJournalSessionInput")}, {kStorage}},
    {"input_journal_append_event", kMain, {record("input", "AppendJournalEventInput")}, {kStorage}},
    {"input_journal_append_audio_chunk", kMain, {record("input", "AppendRecoveryAudioChunkInput")}, {kStorage}},
    {"input_journal_finalize_session", kMain, {record("input", "FinalizeJournalSessionInput")}, {kStorage}},
    {"input_journal_mark_recoverable", kMain, {record("input", "MarkJournalRecoverableInput")}, {kStorage}},
    {"input_journal_status", kMain, {text("sessionId")}, {kStorage}},
    {"input_journal_list_recoverable", kMain, {}, {kStorage}},
    {"input_journal_request_permanent_deletion", kMain, {text("sessionId"), i64("updatedAt")}, {kStorage}},
    {"sync_transcript_session", kNetwork, {text("baseUrl"), text("sessionId")}, {kStorage}},
    {"sync_pending_transcript_deletions", kNetwork, {text("baseUrl")}, {kStorage}},

    // Meetings.
    {"meeting_create_placeholder", kMain,
     {record("session", "MeetingSessionRecord"), record("segment", "MeetingSegmentRecord")}, {kStorage}},
    {"meeting_discard_placeholder", kMain, {text("meetingId")}, {kStorage}},
    {"meeting_checkpoint", kMain, {record("input", "MeetingCheckpointInput")}, {kStorage}},
    {"meeting_transition", kMain, {record("input", "MeetingStatusUpdate")}, {kStorage}},
    {"meeting_list", kMain, {optional(record("query", "MeetingListQuery"))}, {kStorage}},
    {"meeting_get", kMain, {text("meetingId")}, {kStorage}},
    {"meeting_delete", kMain, {text("meetingId")}, {kStorage}},
    {"meeting_delete_with_audio", kMain, {text("meetingId")}, {kStorage, kMeetingAudio}},
    {"meeting_mark_incomplete_recoverable", kMain, {i64("nowMs")}, {kStorage}},
    {"meeting_set_audio_capture_enabled", kMain, {text("meetingId"), boolean("enabled"), i64("updatedAt")},
     {kStorage}},
    {"meeting_audio_begin", kMain, {text("meetingId"), i64("segmentIndex"), u32("sampleRate")},
     {kMeetingAudio, kStorage}},
    {"meeting_audio_append", kMain, {text("meetingId"), i64("segmentIndex"), text("pcmBase64")}, {kMeetingAudio}},
    {"meeting_audio_finish", kMain, {text("meetingId"), i64("segmentIndex")}, {kMeetingAudio, kStorage}},
    {"meeting_audio_abort", kMain, {text("meetingId"), i64("segmentIndex")}, {kMeetingAudio}},
    {"meeting_audio_delete_segment", kMain, {text("meetingId"), i64("segmentIndex")}, {kMeetingAudio, kStorage}},
    {"meeting_audio_export_segment", kMain, {text("meetingId"), i64("segmentIndex")},
     {kApp, kMeetingAudio, kStorage}},

    // Diagnostics, feedback and maintenance.
    {"get_auto_launch", kMain, {}, {kApp}},
    {"set_auto_launch", kMain, {boolean("enable")}, {kApp}},
    {"read_log_file", kMain, {text("logType")}, {}, &read_log_file},
    {"open_log_folder", kMain, {}, {}, &open_log_folder},
    {"get_diagnostics_preview", kMain, {json("data")}, {}},
    {"create_diagnostics_zip", kMain, {json("data")}, {kStorage}},
    {"copy_diagnostics_zip", kMain, {text("source"), text("destination")}, {}},
    {"collect_settings", kMain, {}, {kStorage}},
    {"get_client_runtime_info", kMain, {}, {}},
    {"get_update_status", kMain, {}, {}, &update_status},
    {"check_for_updates", kMain, {}, {}, &update_status},
    {"download_update", kNetwork, {text("url"), text("sha512"), u64("size")}, {kStorage}},
    {"install_downloaded_update", kMain, {text("filePath"), text("sha512"), u64("size")}, {}},
    {"reveal_file_in_folder", kMain, {text("filePath")}, {}},
    {"save_audio_to_downloads", kMain, {text("base64Data"), text("filename")}, {}},
    {"submit_feedback", kNetwork, {text("baseUrl"), record("data", "FeedbackSubmission")}, {kStorage}},
    {"get_feedback_ticket", kNetwork, {text("baseUrl"), text("ticketId")}, {kStorage}},
    {"withdraw_feedback_ticket", kNetwork, {text("baseUrl"), text("ticketId")}, {kStorage}},
};

[[noreturn]] void table_mistake(const CommandRow& row, std::string_view what) {
  fatal(fmt::format("command table: the operation of {} asks for {}, which its row does not declare", row.name,
                    what));
}

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::vector<std::string_view> placeholder_commands(std::span<const CommandRow> table) {
  std::vector<std::string_view> names;
  for (const CommandRow& row : table) {
    if (!row.available()) names.push_back(row.name);
  }
  return names;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_available_text(std::string_view name) { return fmt::format("command_not_available: {}", name); }

std::string state_not_managed_text(std::string_view parameter, std::string_view name) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      parameter, name);
}

std::string_view injected_parameter(Injected injected) {
  switch (injected) {
    case Injected::App: return "app";
    case Injected::Storage: return "storage";
    case Injected::MeetingAudioManager: return "manager";
    case Injected::TriggerManager: return "manager";
    case Injected::Delivery: return "delivery";
    case Injected::WindowState: return "windowState";
    case Injected::Detector: return "detector";
  }
  return "state";
}

std::string_view injected_description(Injected injected) {
  switch (injected) {
    case Injected::App: return "application handle";
    case Injected::Storage: return "store";
    case Injected::MeetingAudioManager: return "meeting audio manager";
    case Injected::TriggerManager: return "trigger-key manager";
    case Injected::Delivery: return "trigger delivery state";
    case Injected::WindowState: return "window state";
    case Injected::Detector: return "context detector";
  }
  return "state";
}

CommandCall::CommandCall(platform::App& app, const CommandRow& row, std::vector<ArgValue> args,
                         InjectedStates states, platform::Responder responder)
    : app_(app), row_(row), args_(std::move(args)), states_(std::move(states)), responder_(std::move(responder)) {}

const ArgValue& CommandCall::value(std::string_view key, ArgType type) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    const ArgDecl& arg = row_.args[i];
    if (arg.key != key) continue;
    if (arg.type != type) {
      table_mistake(row_, fmt::format("`{}` as {} (declared {})", key, command_args::arg_type_name(type),
                                       command_args::arg_type_name(arg.type)));
    }
    return args_[i];
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

namespace {

// An optional argument that was not given has no value to hand out.
template <class T>
const T& required(const CommandRow& row, std::string_view key, const ArgValue& value) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  table_mistake(row, fmt::format("the value of the optional argument `{}` without checking given()", key));
}

}  // namespace

const std::string& CommandCall::text(std::string_view key) const {
  return required<std::string>(row_, key, value(key, ArgType::Text));
}

std::int64_t CommandCall::i64(std::string_view key) const {
  return required<std::int64_t>(row_, key, value(key, ArgType::I64));
}

std::uint64_t CommandCall::u64(std::string_view key) const {
  return required<std::uint64_t>(row_, key, value(key, ArgType::U64));
}

std::uint32_t CommandCall::u32(std::string_view key) const {
  // The reader has already refused anything above 4294967295.
  return static_cast<std::uint32_t>(required<std::uint64_t>(row_, key, value(key, ArgType::U32)));
}

bool CommandCall::boolean(std::string_view key) const {
  return required<bool>(row_, key, value(key, ArgType::Bool));
}

const Json& CommandCall::json(std::string_view key) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    const ArgDecl& arg = row_.args[i];
    if (arg.key != key) continue;
    if (arg.type != ArgType::Json && arg.type != ArgType::Record) {
      table_mistake(row_, fmt::format("`{}` as JSON (declared {})", key, command_args::arg_type_name(arg.type)));
    }
    return required<Json>(row_, key, args_[i]);
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

bool CommandCall::given(std::string_view key) const {
  for (std::size_t i = 0; i < row_.args.size() && i < args_.size(); ++i) {
    if (row_.args[i].key == key) return !std::holds_alternative<std::monostate>(args_[i]);
  }
  table_mistake(row_, fmt::format("the argument `{}`", key));
}

void* CommandCall::state_pointer(Injected kind) const {
  void* pointer = states_[static_cast<std::size_t>(kind)].get();
  if (pointer == nullptr) table_mistake(row_, fmt::format("the state `{}`", injected_description(kind)));
  return pointer;
}

}  // namespace murla::command_table
