// The trigger-key status as the main window reads it.

import { getVoiceTriggerStatusNative, isNativeRuntime } from "../../shell/native-bridge";
import { queryParameter } from "./page-query";

export interface VoiceTriggerStatus {
  readonly configured: boolean;
  readonly key: string | null;
  readonly displayLabel: string | null;
  readonly setupVersion: number;
  readonly monitorHealthy: boolean;
  readonly accessibilityGranted: boolean;
  readonly inputMonitoringGranted: boolean;
}

/** The supported trigger keys (key id → display label), in display order. */
export const VOICE_TRIGGER_LABELS: Readonly<Record<string, string>> = Object.freeze({
  OptionLeft: "左 ⌥ Option",
  OptionRight: "右 ⌥ Option",
  ControlRight: "右 ⌃ Control",
  F13: "F13",
  F14: "F14",
  F15: "F15",
  F16: "F16",
  F17: "F17",
  F18: "F18",
  F19: "F19",
});

/** The status of a device without a trigger key. */
export const UNCONFIGURED_TRIGGER_STATUS: VoiceTriggerStatus = Object.freeze({
  configured: false,
  key: null,
  displayLabel: null,
  setupVersion: 0,
  monitorHealthy: false,
  accessibilityGranted: false,
  inputMonitoringGranted: false,
});

/** What a plain browser reports: the key named by the address's "voiceTriggerKey", when it is supported. */
export function previewTriggerStatus(key: string | null): VoiceTriggerStatus {
  if (key === null || !Object.hasOwn(VOICE_TRIGGER_LABELS, key)) return UNCONFIGURED_TRIGGER_STATUS;
  return {
    configured: true,
    key,
    displayLabel: VOICE_TRIGGER_LABELS[key] ?? null,
    setupVersion: 1,
    monitorHealthy: true,
    accessibilityGranted: true,
    inputMonitoringGranted: true,
  };
}

/** The native status record; a native failure rejects with the command's error text. */
export async function getVoiceTriggerStatus(): Promise<VoiceTriggerStatus> {
  if (!isNativeRuntime()) return previewTriggerStatus(queryParameter("voiceTriggerKey"));
  return (await getVoiceTriggerStatusNative()) as VoiceTriggerStatus;
}
