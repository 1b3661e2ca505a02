// Settings and history access shared by the pages and the voice runtime.
//
// Every call is one independent command through the facade: nothing is
// cached, batched or announced. A page that changes a setting the voice
// runtime depends on sends the refresh event itself. Settings reads and every
// write pass failures on to the caller; the history list, the history count
// and the usage totals absorb failures, so a page shows an empty history
// rather than an error.

import type { HistoryQuery, HistoryRecord } from "../../shell/native-bridge";
import { effectiveDefault, type SettingInput, type SettingValue } from "./defaults";

/** The usage totals kept in the setting "stats". */
export interface DictationStats {
  /** Real seconds. */
  readonly totalDurationSec: number;
  /** Characters (UTF-16 code units), an integer. */
  readonly totalChars: number;
}

/**
 * The facade calls this layer uses. The store read is optional: a facade that
 * does not offer it yet makes reads answer their defaults.
 */
export interface SettingsBridge {
  readonly storeGet?: (key: string) => Promise<unknown>;
  readonly storeSet: (key: string, value: unknown) => Promise<void>;
  readonly historyList: (query?: HistoryQuery) => Promise<HistoryRecord[]>;
  readonly historyCount: (query?: HistoryQuery) => Promise<number>;
  readonly historyAdd: (record: object) => Promise<void>;
  readonly historyDelete: (id: string) => Promise<void>;
  readonly historySetFavorite: (id: string, favorite: boolean) => Promise<void>;
}

export interface SettingsStore {
  /**
   * Reads one setting. The default is the table's value for the table's keys
   * (the fallback is then ignored) and the fallback for any other key. A
   * stored null or nothing stored reads as the default, and so does a stored
   * value of another type when the default is a string, a number or a
   * boolean. Anything else is returned as stored, without range checks.
   * A failing store read rejects with its error text.
   */
  getSetting<K extends string, F extends SettingInput>(key: K, fallback: F): Promise<SettingValue<K, F>>;
  /** Stores the value unchanged; a refusal or database error rejects with its text. */
  setSetting(key: string, value: SettingInput): Promise<void>;
  /** The matching records, newest first; an empty list when the list cannot be read. */
  listHistory(query?: HistoryQuery): Promise<HistoryRecord[]>;
  /** The number of matching records (limit and offset do not apply); 0 when it cannot be read. */
  countHistory(query?: HistoryQuery): Promise<number>;
  addHistoryRecord(record: HistoryRecord): Promise<void>;
  deleteHistoryRecord(id: string): Promise<void>;
  setHistoryFavorite(id: string, favorite: boolean): Promise<void>;
  /** The usage totals; zeros when they are not stored or cannot be read. */
  getStats(): Promise<DictationStats>;
}

const BRIDGE_NOT_READY = "[store] getSetting called before bridge is ready:";
const LIST_FAILED = "[store] listHistory FAILED:";
const COUNT_FAILED = "[store] countHistory FAILED:";
const STATS_FAILED = "[store] getStats FAILED:";

function zeroStats(): DictationStats {
  return { totalDurationSec: 0, totalChars: 0 };
}

/**
 * The totals as the overview can use them. Like the native reader of the
 * same setting, a member that is not a number (for the characters: not an
 * integer) counts as 0, and a value that is not an object counts as zeros.
 */
function statsFrom(value: unknown): DictationStats {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return zeroStats();
  const { totalDurationSec, totalChars } = value as Record<string, unknown>;
  return {
    totalDurationSec: typeof totalDurationSec === "number" && Number.isFinite(totalDurationSec) ? totalDurationSec : 0,
    totalChars: typeof totalChars === "number" && Number.isInteger(totalChars) ? totalChars : 0,
  };
}

function isPrimitiveDefault(value: unknown): value is string | number | boolean {
  return typeof value === "string" || typeof value === "number" || typeof value === "boolean";
}

/** The read rule applied to what the store answered. */
export function resolveSetting(key: string, fallback: unknown, stored: unknown): unknown {
  const fallbackValue = effectiveDefault(key, fallback);
  if (stored === null || stored === undefined) return fallbackValue;
  if (isPrimitiveDefault(fallbackValue) && typeof stored !== typeof fallbackValue) return fallbackValue;
  return stored;
}

/** The access layer over the given facade calls. */
export function createSettingsStore(bridge: SettingsBridge): SettingsStore {
  async function readSetting(key: string, fallback: unknown): Promise<unknown> {
    const storeGet = bridge.storeGet;
    if (typeof storeGet !== "function") {
      console.warn(BRIDGE_NOT_READY, key);
      return effectiveDefault(key, fallback);
    }
    return resolveSetting(key, fallback, await storeGet(key));
  }

  return Object.freeze<SettingsStore>({
    getSetting: <K extends string, F extends SettingInput>(key: K, fallback: F) =>
      readSetting(key, fallback) as Promise<SettingValue<K, F>>,

    setSetting: (key, value) => bridge.storeSet(key, value),

    async listHistory(query = {}) {
      try {
        const records: unknown = await bridge.historyList(query);
        return Array.isArray(records) ? (records as HistoryRecord[]) : [];
      } catch (error) {
        console.error(LIST_FAILED, error);
        return [];
      }
    },

    async countHistory(query = {}) {
      try {
        return await bridge.historyCount(query);
      } catch (error) {
        console.error(COUNT_FAILED, error);
        return 0;
      }
    },

    addHistoryRecord: (record) => bridge.historyAdd(record),
    deleteHistoryRecord: (id) => bridge.historyDelete(id),
    setHistoryFavorite: (id, favorite) => bridge.historySetFavorite(id, favorite),

    async getStats() {
      try {
        return statsFrom(await readSetting("stats", null));
      } catch (error) {
        console.error(STATS_FAILED, error);
        return zeroStats();
      }
    },
  });
}
