#pragma once
// The local store's own schema: the bookkeeping table and the statements of
// migrations 1 to 3. The meeting and input-journal tables come from their own
// modules (storage/meeting/schema.h, storage/input_journal/schema.h).

#include <string_view>

namespace murla::storage::schema {

// Created at every open before any migration runs.
extern const std::string_view kCreateSchemaMigrations;

// Migration 1, "init-sqlite-storage": db_meta, app_settings, history_records,
// manual_corrections, prompt_presets, app_prompt_rules and their indexes, each
// only if it does not exist yet.
extern const std::string_view kInitSqliteStorage;

// Migration 2, "add-audio-file-path".
extern const std::string_view kAddAudioFilePath;

// Migration 3, "retire-combination-shortcuts": bound with the two retired
// setting keys; no schema change.
extern const std::string_view kRetireCombinationShortcuts;

}  // namespace murla::storage::schema
