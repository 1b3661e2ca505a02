// The trigger-key commands as the main window's pages call them. Without the
// native side (plain-browser preview) each answers as the preview needs.

import {
  beginVoiceTriggerTestNative,
  cancelVoiceTriggerTestNative,
  commitVoiceTriggerKeyNative,
  getVoiceTriggerOptionsNative,
  getVoiceTriggerStatusNative,
  isNativeRuntime,
  onVoiceTriggerTestCount,
  quitMurla,
  restartMurla,
} from "../../shell/native-bridge";

export const VOICE_TRIGGER_SETUP_VERSION = 1;

export interface VoiceTriggerKeyDescriptor {
  readonly key: string;
  readonly keyId: string;
  readonly displayLabel: string;
}

export interface VoiceTriggerStatus {
  readonly configured: boolean;
  readonly key: string | null;
  readonly displayLabel: string | null;
  readonly setupVersion: number;
  readonly monitorHealthy: boolean;
  readonly accessibilityGranted: boolean;
  readonly inputMonitoringGranted: boolean;
}

const KEY_ROWS: readonly [string, string][] = [
  ["OptionLeft", "左 ⌥ Option"],
  ["OptionRight", "右 ⌥ Option"],
  ["ControlRight", "右 ⌃ Control"],
  ...["F13", "F14", "F15", "F16", "F17", "F18", "F19"].map((f): [string, string] => [f, f]),
];

export const VOICE_TRIGGER_KEYS: readonly VoiceTriggerKeyDescriptor[] = Object.freeze(
  KEY_ROWS.map(([key, displayLabel]) => Object.freeze({ key, keyId: key, displayLabel })),
);

export const KEYBOARD_CODE_TO_TRIGGER_KEY: Readonly<Record<string, string>> = Object.freeze({
  AltLeft: "OptionLeft",
  AltRight: "OptionRight",
  ControlRight: "ControlRight",
  ...Object.fromEntries(["F13", "F14", "F15", "F16", "F17", "F18", "F19"].map((f) => [f, f])),
});

export function triggerKeyFromCode(code: string): string | null {
  return Object.hasOwn(KEYBOARD_CODE_TO_TRIGGER_KEY, code) ? KEYBOARD_CODE_TO_TRIGGER_KEY[code]! : null;
}

/** The key a key press selects: none once a key is selected. */
export function selectableTriggerKey(code: string, selected: string | null): string | null {
  return selected !== null ? null : triggerKeyFromCode(code);
}

function descriptorOf(key: string | null): VoiceTriggerKeyDescriptor | undefined {
  return VOICE_TRIGGER_KEYS.find((d) => d.key === key);
}

/** What the preview reports for the address's "voiceTriggerKey" (a key id or a keyboard code). */
export function previewTriggerStatus(parameter: string | null): VoiceTriggerStatus {
  const key = parameter === null ? null : (descriptorOf(parameter)?.key ?? triggerKeyFromCode(parameter));
  const descriptor = descriptorOf(key);
  if (!descriptor) {
    return {
      configured: false,
      key: null,
      displayLabel: null,
      setupVersion: 0,
      monitorHealthy: false,
      accessibilityGranted: false,
      inputMonitoringGranted: false,
    };
  }
  return {
    configured: true,
    key: descriptor.key,
    displayLabel: descriptor.displayLabel,
    setupVersion: VOICE_TRIGGER_SETUP_VERSION,
    monitorHealthy: true,
    accessibilityGranted: true,
    inputMonitoringGranted: true,
  };
}

/** The status of a device without a trigger key. */
export const UNCONFIGURED_TRIGGER_STATUS: VoiceTriggerStatus = Object.freeze(previewTriggerStatus(null));

export function getVoiceTriggerStatus(): Promise<VoiceTriggerStatus> {
  if (!isNativeRuntime())
    return Promise.resolve(previewTriggerStatus(new URLSearchParams(window.location.search).get("voiceTriggerKey")));
  return getVoiceTriggerStatusNative() as Promise<VoiceTriggerStatus>;
}

/** The selectable keys; an answer that is not a list fails like a failed read. */
export async function getVoiceTriggerOptions(): Promise<readonly VoiceTriggerKeyDescriptor[]> {
  if (!isNativeRuntime()) return VOICE_TRIGGER_KEYS;
  const options = await getVoiceTriggerOptionsNative();
  if (!Array.isArray(options)) throw new Error("get_voice_trigger_options answered no list");
  return options as VoiceTriggerKeyDescriptor[];
}

export function beginVoiceTriggerTest(key: string): Promise<VoiceTriggerKeyDescriptor> {
  if (!isNativeRuntime()) {
    const descriptor = descriptorOf(key);
    return descriptor ? Promise.resolve(descriptor) : Promise.reject(new Error("不支持的触发键"));
  }
  return beginVoiceTriggerTestNative(key) as Promise<VoiceTriggerKeyDescriptor>;
}

export function commitVoiceTriggerKey(): Promise<VoiceTriggerStatus> {
  if (!isNativeRuntime()) return Promise.reject(new Error("浏览器预览不能保存系统按键"));
  return commitVoiceTriggerKeyNative() as Promise<VoiceTriggerStatus>;
}

export async function cancelVoiceTriggerTest(): Promise<void> {
  if (isNativeRuntime()) await cancelVoiceTriggerTestNative();
}

/** Hears the test taps; the callback gets each integer `count`. Answers the unsubscribe function. */
export function onVoiceTriggerTest(callback: (count: number) => void): () => void {
  if (!isNativeRuntime()) return () => {};
  let unlisten: (() => void) | null = null;
  let ended = false;
  void onVoiceTriggerTestCount(callback).then((off) => {
    if (ended) off();
    else unlisten = off;
  });
  return () => {
    ended = true;
    unlisten?.();
  };
}

export async function quitApp(): Promise<void> {
  if (isNativeRuntime()) await quitMurla();
}

export async function restartApp(): Promise<void> {
  if (isNativeRuntime()) await restartMurla();
}

/** A failure's own text, or `fallback` when it has none. */
export function failureText(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text.trim() === "" ? fallback : text;
}
