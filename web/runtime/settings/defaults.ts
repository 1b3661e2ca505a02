// The web defaults table: what a page or the voice runtime sees for a setting
// that is missing, null or stored with the wrong type. It takes precedence
// over the native seeded defaults and over the fallback a caller passes. It
// is only ever returned to callers; nothing here writes to the store.

/** A value as it is stored under a settings key. */
export type JsonValue = null | boolean | number | string | readonly JsonValue[] | { readonly [key: string]: JsonValue };

/**
 * What a caller may hand over as a value or a fallback: any JSON value,
 * including records typed by their own interfaces (which TypeScript does not
 * treat as index-signature objects).
 */
export type SettingInput = null | boolean | number | string | object;

/** The web defaults, in table order. `server.language` is one flat key with a dot, not a path. */
export const WEB_SETTING_DEFAULTS = Object.freeze({
  workMode: "server",
  /** The empty text selects the system's default microphone. */
  selectedMic: "",
  aiEnabled: true,
  aiPromptAppend: "",
  "server.language": "auto",
  overlayWaveTheme: "black-rainbow",
  overlayShowDuration: true,
  overlayWidth: "short",
  readySoundEnabled: true,
  autoCheckUpdate: false,
  audioRetentionEnabled: false,
  audioRetentionDays: 0,
  logRetentionDays: 30,
  hotwordLearning: null,
} as const);

export type WebSettingDefaults = typeof WEB_SETTING_DEFAULTS;
export type WebSettingKey = keyof WebSettingDefaults;

/** True for the keys of the defaults table only (inherited object members do not count). */
export function isWebSettingKey(key: string): key is WebSettingKey {
  return Object.hasOwn(WEB_SETTING_DEFAULTS, key);
}

/** The default a read falls back to: the table's value for its keys, else the caller's fallback. */
export function effectiveDefault(key: string, fallback: unknown): unknown {
  return isWebSettingKey(key) ? WEB_SETTING_DEFAULTS[key] : fallback;
}

/**
 * What a read with the given default can produce. A string, number or boolean
 * default guarantees a value of its own type; any other default (null, an
 * object, a list) lets a stored value of any type through.
 */
export type SettingRead<D> = D extends string
  ? string
  : D extends number
    ? number
    : D extends boolean
      ? boolean
      : JsonValue;

/**
 * The result type of reading `K` with the fallback `F`: the table decides for
 * its own keys, the fallback for the others, and a key only known at run time
 * could be either, so it reads as any stored value.
 */
export type SettingValue<K extends string, F> = K extends WebSettingKey
  ? SettingRead<WebSettingDefaults[K]>
  : string extends K
    ? JsonValue
    : SettingRead<F>;
