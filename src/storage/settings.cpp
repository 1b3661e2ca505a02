/*
 * Answers key lookups by scanning the small constant tables of the header, and reads the usage
 * totals without ever reporting an error.
 */
#include "storage/settings.h"

#include "base/json.h"
#include "storage/json_columns.h"

namespace murla::storage {

std::optional<std::string_view> seeded_default_text(std::string_view key) {
  for (const auto& setting : kSeededSettingDefaults) {
    if (setting.key == key) return setting.stored_text;
  }
  return std::nullopt;
}

bool is_protected_key(std::string_view key) {
  return key == kVoiceTriggerKey || key == kVoiceTriggerSetupVersion || key == kBackendBaseUrl;
}

// The pointer leads into a constant table, so it stays valid and nobody frees it.
const Collection* find_collection(std::string_view key) {
  for (const auto& collection : kCollections) {
    if (collection.key == key) return &collection;
  }
  return nullptr;
}

UsageTotals parse_stats(std::optional<std::string_view> text) {
  if (!text) return {};
  // {"totalChars":-3,"totalDurationSec":"9"} gives -3 and 0.0, since "9" is not a number.
  const Json value = parse_json(*text).value_or(Json());
  return UsageTotals{
      .total_chars = integer_member(value, "totalChars"),
      .total_duration_sec = real_member(value, "totalDurationSec"),
  };
}

}  // namespace murla::storage
