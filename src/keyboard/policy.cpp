/*
 * Turns trigger keys into ids and labels by indexing one table with the enum value, and text into
 * a key by comparing the trimmed text with each id in turn.
 */
#include "keyboard/policy.h"

namespace murla::keyboard::policy {
namespace {

struct KeyInfo {
  std::string_view id;
  std::string_view label;
};

// Rows follow the order of VoiceTriggerKey, since the enum value is the index: ControlRight is 2
// and reads the third row. A new key needs its row at the same position.
constexpr std::array<KeyInfo, 10> kKeys{{
    {"OptionLeft", "左 ⌥ Option"},
    {"OptionRight", "右 ⌥ Option"},
    {"ControlRight", "右 ⌃ Control"},
    {"F13", "F13"},
    {"F14", "F14"},
    {"F15", "F15"},
    {"F16", "F16"},
    {"F17", "F17"},
    {"F18", "F18"},
    {"F19", "F19"},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view key_id(VoiceTriggerKey key) { return kKeys[static_cast<std::size_t>(key)].id; }

std::string_view display_label(VoiceTriggerKey key) { return kKeys[static_cast<std::size_t>(key)].label; }

Result<VoiceTriggerKey> parse_voice_trigger_key(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // Case counts: F13 with blanks around it matches, f13 does not, and all-blank text is empty by
  // now and gets the error.
  for (const auto key : kAllVoiceTriggerKeys) {
    if (key_id(key) == text) return key;
  }
  return make_error(std::string(kUnsupportedKeyError));
}

Json trigger_descriptor(VoiceTriggerKey key) {
  // Members keep this order on the wire, so build the object as ordered text.
  Json descriptor = Json::object();
  descriptor["key"] = key_id(key);
  descriptor["keyId"] = key_id(key);
  descriptor["displayLabel"] = display_label(key);
  return descriptor;
}

}  // namespace murla::keyboard::policy
