#include "commands/voice_trigger.h"

#include <limits>

#include "keyboard/key_monitor.h"
#include "permissions/permissions.h"
#include "platform/app.h"
#include "storage/storage.h"

namespace murla::commands::voice_trigger {

std::shared_ptr<keyboard::VoiceTriggerManager> manager_from_storage(murla::storage::Storage& store) {
  std::optional<keyboard::policy::VoiceTriggerKey> candidate;
  const Json key = store.get("voiceTriggerKey");
  if (key.is_string()) {
    if (auto parsed = keyboard::policy::parse_voice_trigger_key(key.get<std::string>())) candidate = *parsed;
  }
  if (candidate) {
    const Json version = store.get("voiceTriggerSetupVersion");
    const auto number = json_integer(version);
    if (!number || *number != 1) candidate.reset();
  }
  return std::make_shared<keyboard::VoiceTriggerManager>(candidate);
}

std::string tray_tooltip(std::optional<keyboard::policy::VoiceTriggerKey> committed) {
  if (!committed) return "Murla - 尚未设置语音触发键";
  return "Murla - 按 " + std::string(keyboard::policy::display_label(*committed)) + " 开始或结束语音输入";
}

void update_tray_tooltip(platform::App& app, std::optional<keyboard::policy::VoiceTriggerKey> committed) {
  if (auto tray = app.tray("main-tray")) (void)tray->set_tooltip(tray_tooltip(committed));
}

Json voice_trigger_options() {
  Json options = Json::array();
  for (const auto key : keyboard::policy::kAllVoiceTriggerKeys)
    options.push_back(keyboard::policy::trigger_descriptor(key));
  return options;
}

Json voice_trigger_status(const keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store,
                          const TriggerPermissions& permissions) {
  const auto committed = manager.committed_key();
  const auto stored = json_integer(store.get("voiceTriggerSetupVersion"));
  const std::uint32_t version = stored && *stored >= 0 && *stored <= std::numeric_limits<std::uint32_t>::max()
                                    ? static_cast<std::uint32_t>(*stored)
                                    : 0;
  const bool running = manager.monitor_running;
  Json status = Json::object();
  status["configured"] = committed.has_value() && version == 1;
  status["key"] = committed ? Json(keyboard::policy::key_id(*committed)) : Json(nullptr);
  status["displayLabel"] = committed ? Json(keyboard::policy::display_label(*committed)) : Json(nullptr);
  status["setupVersion"] = version;
  status["monitorHealthy"] = running;
  status["accessibilityGranted"] = permissions.accessibility_granted;
  status["inputMonitoringGranted"] = running || permissions.listen_event_granted;
  return status;
}

Result<Json> begin_voice_trigger_test(keyboard::macos::KeyMonitor& monitor, keyboard::VoiceTriggerManager& manager,
                                      std::string_view key) {
  auto parsed = keyboard::policy::parse_voice_trigger_key(key);
  if (!parsed) return parsed.take_error();
  manager.begin_test(*parsed);
  monitor.ensure();
  return keyboard::policy::trigger_descriptor(*parsed);
}

Result<Json> commit_voice_trigger_key(platform::App& app, keyboard::macos::KeyMonitor& monitor,
                                      keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store,
                                      const TriggerPermissions& permissions) {
  auto key = manager.can_commit();
  if (!key) return key.take_error();
  if (auto saved = store.commit_voice_trigger_key(keyboard::policy::key_id(*key), 1); !saved) {
    return make_error(saved.error().text());
  }
  manager.commit_test(*key);
  update_tray_tooltip(app, *key);
  monitor.ensure();
  return voice_trigger_status(manager, store, permissions);
}

void cancel_voice_trigger_test(keyboard::VoiceTriggerManager& manager) { manager.cancel_test(); }

Status clear_voice_trigger_key(platform::App& app, keyboard::VoiceTriggerManager& manager,
                               murla::storage::Storage& store) {
  if (auto cleared = store.clear_voice_trigger_key(); !cleared) return make_error(cleared.error().text());
  manager.clear();
  update_tray_tooltip(app, std::nullopt);
  return {};
}

}  // namespace murla::commands::voice_trigger

namespace murla::commands::voice_trigger::ops {
namespace {

bridge::CommandOutcome json_outcome(Result<Json> result) {
  if (!result) return result.take_error();
  return std::move(result.value());
}

// The permissions the trigger-key status reports, checked afresh.
TriggerPermissions trigger_permissions() {
  const auto preflight = murla::permissions::system_preflight();
  return {preflight.ax_trusted, preflight.listen_event};
}

keyboard::macos::KeyMonitor& key_monitor(bridge::CommandCall& call) {
  return call.app().states().get<keyboard::macos::KeyMonitor>();
}

}  // namespace

bridge::CommandOutcome get_voice_trigger_status(bridge::CommandCall& call) {
  return voice_trigger_status(call.state<keyboard::VoiceTriggerManager>(), call.state<murla::storage::Storage>(),
                              trigger_permissions());
}

bridge::CommandOutcome begin_voice_trigger_test(bridge::CommandCall& call) {
  return json_outcome(voice_trigger::begin_voice_trigger_test(
      key_monitor(call), call.state<keyboard::VoiceTriggerManager>(), call.text("key")));
}

bridge::CommandOutcome commit_voice_trigger_key(bridge::CommandCall& call) {
  return json_outcome(voice_trigger::commit_voice_trigger_key(
      call.app(), key_monitor(call), call.state<keyboard::VoiceTriggerManager>(), call.state<murla::storage::Storage>(),
      trigger_permissions()));
}

bridge::CommandOutcome get_voice_trigger_options(bridge::CommandCall&) { return voice_trigger_options(); }

bridge::CommandOutcome cancel_voice_trigger_test(bridge::CommandCall& call) {
  voice_trigger::cancel_voice_trigger_test(call.state<keyboard::VoiceTriggerManager>());
  return Json(nullptr);
}

bridge::CommandOutcome clear_voice_trigger_key(bridge::CommandCall& call) {
  return bridge::status_outcome(voice_trigger::clear_voice_trigger_key(
      call.app(), call.state<keyboard::VoiceTriggerManager>(), call.state<murla::storage::Storage>()));
}

}  // namespace murla::commands::voice_trigger::ops
