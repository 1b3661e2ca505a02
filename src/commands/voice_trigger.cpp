#include "commands/voice_trigger.h"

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
  for (const auto key : keyboard::policy::kAllVoiceTriggerKeys) options.push_back(keyboard::policy::trigger_descriptor(key));
  return options;
}

void cancel_voice_trigger_test(keyboard::VoiceTriggerManager& manager) { manager.cancel_test(); }

Status clear_voice_trigger_key(platform::App& app, keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store) {
  if (auto cleared = store.clear_voice_trigger_key(); !cleared) return make_error(cleared.error().text());
  manager.clear();
  update_tray_tooltip(app, std::nullopt);
  return {};
}

}  // namespace murla::commands::voice_trigger

namespace murla::commands::voice_trigger::ops {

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
