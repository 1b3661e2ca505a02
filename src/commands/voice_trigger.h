#pragma once
// Trigger-key start-up: the manager built from the stored key.

#include <memory>

#include "keyboard/voice_trigger_manager.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::voice_trigger {

// Armed with the stored "voiceTriggerKey" when it names a supported key and
// "voiceTriggerSetupVersion" is the integer 1; unconfigured otherwise
// (missing or unreadable settings count as absent). Never fails.
std::shared_ptr<keyboard::VoiceTriggerManager> manager_from_storage(storage::Storage& store);

}  // namespace murla::commands::voice_trigger
