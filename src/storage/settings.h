#pragma once
// The key/value face of the store: which keys are collections, which are
// protected, which settings are seeded, and the reading of the usage totals.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace murla::storage {

// A setting that every open inserts when its row is missing. `stored_text` is
// written exactly as it stands.
struct SeededSetting {
  std::string_view key;
  std::string_view stored_text;
};

inline constexpr std::array<SeededSetting, 8> kSeededSettingDefaults{{
    {"autoLaunch", "false"},
    {"audioRetentionEnabled", "false"},
    {"audioRetentionDays", "0"},
    {"selectedMic", "\"\""},
    {"hotwords", "[]"},
    {"builtinHotwordSets", "{\"ai\":false}"},
    {"stats", "{\"totalDurationSec\":0,\"totalChars\":0}"},
    {"activePresetId", "\"intent\""},
}};

// The stored text of a seeded setting, or nullopt for any other key.
std::optional<std::string_view> seeded_default_text(std::string_view key);

inline constexpr std::string_view kVoiceTriggerKey = "voiceTriggerKey";
inline constexpr std::string_view kVoiceTriggerSetupVersion = "voiceTriggerSetupVersion";
inline constexpr std::string_view kBackendBaseUrl = "backendBaseUrl";
inline constexpr std::string_view kStatsKey = "stats";

// Combination shortcuts of older builds, removed at the migration that retired
// them and again whenever a trigger key is committed.
inline constexpr std::string_view kRetiredShortcutPttCombo = "shortcutPTTCombo";
inline constexpr std::string_view kRetiredShortcutHandsFree = "shortcutHandsFree";

// Keys that only dedicated native commands may write or delete; the generic
// store commands refuse them.
bool is_protected_key(std::string_view key);

// A JSON array kept one row per element in a table of its own.
struct Collection {
  std::string_view key;
  std::string_view table;
};

inline constexpr std::array<Collection, 4> kCollections{{
    {"history", "history_records"},
    {"promptPresets", "prompt_presets"},
    {"appPromptRules", "app_prompt_rules"},
    {"manualCorrections", "manual_corrections"},
}};

// The collection named by `key` (compared byte for byte), or null.
const Collection* find_collection(std::string_view key);
inline bool is_collection_key(std::string_view key) { return find_collection(key) != nullptr; }

// The usage totals as stored in the setting "stats".
struct UsageTotals {
  std::int64_t total_chars = 0;
  double total_duration_sec = 0.0;
};

// Reads the stored text of "stats": "totalChars" when it is an integer
// (negative values included), "totalDurationSec" when it is any number;
// everything else, and text that is not JSON, counts as 0. Never fails.
UsageTotals parse_stats(std::optional<std::string_view> text);

}  // namespace murla::storage
