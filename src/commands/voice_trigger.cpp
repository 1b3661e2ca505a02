#include "commands/voice_trigger.h"

#include "storage/storage.h"

namespace murla::commands::voice_trigger {

std::shared_ptr<keyboard::VoiceTriggerManager> manager_from_storage(storage::Storage& store) {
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

}  // namespace murla::commands::voice_trigger
