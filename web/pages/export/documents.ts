// The documents the exports are made of. Each builder runs its reads
// concurrently, waits for all of them and stamps the document with the time
// it was composed. Nothing is caught here except the backend's hotword list:
// a failed read rejects the export with that read's error.

import { countHistory, getSetting, listHistory, type HistoryQuery } from "../../runtime/settings";
import { getAutoLaunch } from "../../shell/native-bridge";
import { fetchActiveHotwords } from "./backend";
import type {
  ExportSources,
  FullExportManifest,
  HistoryExportDocument,
  HotwordsExportDocument,
  SettingsExportDocument,
} from "./types";

/** The settings of the settings export, in document order. */
export const SETTINGS_EXPORT_KEYS = Object.freeze([
  "activePresetId",
  "aiEnabled",
  "hotwordLearning",
  "overlayShowDuration",
  "overlayWaveTheme",
  "selectedMic",
  "styleProfile",
] as const);

/** The archive entries after the manifest, in archive order. */
export const FULL_EXPORT_FILES = Object.freeze([
  "history.json",
  "favorites.json",
  "settings.json",
  "hotwords.json",
] as const);

/** The current time as an ISO-8601 UTC text with milliseconds. */
function nowText(): string {
  return new Date().toISOString();
}

/** Every record matching the query (history reads that fail come back empty). */
export async function buildHistoryExport(query: HistoryQuery = {}): Promise<HistoryExportDocument> {
  const [records, total] = await Promise.all([
    listHistory(query),
    countHistory({ keyword: query.keyword, favoriteOnly: query.favoriteOnly }),
  ]);
  return {
    exportedAt: nowText(),
    filters: { keyword: query.keyword ?? "", favoriteOnly: Boolean(query.favoriteOnly) },
    total,
    records,
  };
}

export async function buildSettingsExport(sources: ExportSources): Promise<SettingsExportDocument> {
  const [activePresetId, aiEnabled, hotwordLearning, overlayShowDuration, overlayWaveTheme, selectedMic, styleProfile] =
    await Promise.all([
      getSetting("activePresetId", null),
      getSetting("aiEnabled", null),
      getSetting("hotwordLearning", null),
      getSetting("overlayShowDuration", null),
      getSetting("overlayWaveTheme", null),
      getSetting("selectedMic", null),
      getSetting("styleProfile", null),
    ]);
  const [autoLaunch, promptPresets, appPromptRules, userStats, voiceTrigger] = await Promise.all([
    getAutoLaunch(),
    sources.loadPromptPresets(),
    sources.loadAppPromptRules(),
    sources.loadUserStats(),
    sources.getVoiceTriggerStatus(),
  ]);
  return {
    exportedAt: nowText(),
    appSettings: {
      activePresetId,
      aiEnabled,
      hotwordLearning,
      overlayShowDuration,
      overlayWaveTheme,
      selectedMic,
      styleProfile,
      autoLaunch,
    },
    promptPresets,
    appPromptRules,
    userStats,
    voiceTrigger,
  };
}

export async function buildHotwordsExport(sources: ExportSources): Promise<HotwordsExportDocument> {
  const [
    activeWords,
    builtinSetWords,
    builtinSetActive,
    customThemes,
    customThemeActive,
    manualHotwords,
    builtinHotwordSets,
    hotwordLearning,
  ] = await Promise.all([
    // An unreachable backend, a failure status or a body that is not JSON
    // must not stop the export: the list is then empty.
    fetchActiveHotwords(sources).catch((): unknown => []),
    getSetting("builtinSetWords", {}),
    getSetting("builtinSetActive", {}),
    getSetting("customHotwordThemes", []),
    getSetting("customThemeActive", {}),
    getSetting("manualHotwords", []),
    getSetting("builtinHotwordSets", {}),
    getSetting("hotwordLearning", null),
  ]);
  return {
    exportedAt: nowText(),
    activeWords,
    builtinSetWords,
    builtinSetActive,
    customThemes,
    customThemeActive,
    manualHotwords,
    builtinHotwordSets,
    hotwordLearning,
  };
}

/** The manifest of the full export; `includesAudio` is true whether or not any recording exists. */
export function fullExportManifest(
  exportedAt: string,
  history: HistoryExportDocument,
  favorites: HistoryExportDocument,
  hotwords: HotwordsExportDocument,
): FullExportManifest {
  return {
    exportedAt,
    files: [...FULL_EXPORT_FILES],
    includesAudio: true,
    counts: {
      history: history.total,
      favorites: favorites.total,
      activeHotwords: Array.isArray(hotwords.activeWords) ? hotwords.activeWords.length : 0,
    },
  };
}
