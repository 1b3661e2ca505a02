// The web settings access layer, bound to the command facade. Pages and the
// voice runtime import from here, so both windows read settings by one rule.

import { NativeBridge } from "../../shell/native-bridge";
import { createSettingsStore } from "./store";

export {
  WEB_SETTING_DEFAULTS,
  isWebSettingKey,
  type JsonValue,
  type SettingInput,
  type SettingValue,
  type WebSettingKey,
} from "./defaults";
export { createSettingsStore, type DictationStats, type SettingsBridge, type SettingsStore } from "./store";
export type { HistoryQuery, HistoryRecord } from "../../shell/native-bridge";

const settingsStore = createSettingsStore(NativeBridge);

export const {
  getSetting,
  setSetting,
  listHistory,
  countHistory,
  addHistoryRecord,
  deleteHistoryRecord,
  setHistoryFavorite,
  getStats,
} = settingsStore;
