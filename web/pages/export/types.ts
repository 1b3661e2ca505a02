// Records of the export module: its answer, the documents it composes and the
// sources it takes from the caller.

import type { JsonValue } from "../../runtime/settings";
import type { HistoryRecord } from "../../shell/native-bridge";

/** The answer of every export operation. */
export interface ExportResult {
  /** True when no file was written: the user cancelled, or a plain browser has no native side. */
  readonly canceled: boolean;
  /** The saved file's path as the native side returned it; null when `canceled`. */
  readonly filePath: string | null;
}

/** Format of the history export. */
export type HistoryExportFormat = "json" | "csv";

/** A file-type filter sent with a text export (the native dialog ignores it). */
export interface ExportFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

/** One entry of the full export archive. */
export interface ExportFile {
  readonly name: string;
  readonly content: string;
}

export interface HistoryExportDocument {
  readonly exportedAt: string;
  readonly filters: { readonly keyword: string; readonly favoriteOnly: boolean };
  readonly total: number;
  readonly records: readonly HistoryRecord[];
}

/** The settings of the settings export, followed by the start-at-login state. */
export interface ExportedAppSettings {
  readonly activePresetId: JsonValue;
  readonly aiEnabled: boolean;
  readonly hotwordLearning: JsonValue;
  readonly overlayShowDuration: boolean;
  readonly overlayWaveTheme: string;
  readonly selectedMic: string;
  readonly styleProfile: JsonValue;
  readonly autoLaunch: boolean;
}

export interface SettingsExportDocument {
  readonly exportedAt: string;
  readonly appSettings: ExportedAppSettings;
  readonly promptPresets: unknown;
  readonly appPromptRules: unknown;
  readonly userStats: unknown;
  readonly voiceTrigger: unknown;
}

export interface HotwordsExportDocument {
  readonly exportedAt: string;
  /** The backend's list of active hotwords as it answered; [] when it could not be read. */
  readonly activeWords: unknown;
  readonly builtinSetWords: JsonValue;
  readonly builtinSetActive: JsonValue;
  readonly customThemes: JsonValue;
  readonly customThemeActive: JsonValue;
  readonly manualHotwords: JsonValue;
  readonly builtinHotwordSets: JsonValue;
  readonly hotwordLearning: JsonValue;
}

export interface FullExportManifest {
  readonly exportedAt: string;
  readonly files: readonly string[];
  readonly includesAudio: true;
  readonly counts: { readonly history: number; readonly favorites: number; readonly activeHotwords: number };
}

/**
 * Values the settings and hotwords exports need from parts of the web UI that
 * do not exist yet, so the caller hands them in. There is no default for any
 * of them: until those modules are written, a caller must wire each one to
 * the real source.
 *
 * - `currentBackendBaseUrl`: the workspace backend's base URL (workspace
 *   module);
 * - `loadPromptPresets`, `loadAppPromptRules`, `loadUserStats`: the prompt
 *   presets, the per-application prompt rules (prompt module, not yet
 *   written) and the normalised usage profile;
 * - `getVoiceTriggerStatus`: the trigger-key status record (the setup page's
 *   trigger-key module).
 *
 * Everything else (settings, history, start at login, the native export
 * commands) is read through the settings layer and the command facade.
 */
export interface ExportSources {
  readonly currentBackendBaseUrl: () => string | Promise<string>;
  readonly loadPromptPresets: () => Promise<unknown>;
  readonly loadAppPromptRules: () => Promise<unknown>;
  readonly loadUserStats: () => Promise<unknown>;
  readonly getVoiceTriggerStatus: () => Promise<unknown>;
}
