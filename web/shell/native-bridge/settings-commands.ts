// Commands and events of the settings pages and the trigger-key setup screen:
// the trigger-key test, where the trigger comes from on this desktop (and
// GNOME's shortcut for it), the export progress, and quitting or restarting
// the application. The trigger-key status and showing a file in its folder are
// in root-commands.

import type { CommandArgs } from "./generated/command-contract";
import { invoke, listen } from "./primitives";

export function getVoiceTriggerOptionsNative(): Promise<unknown> {
  return invoke("get_voice_trigger_options", {} satisfies CommandArgs["get_voice_trigger_options"]);
}

export function beginVoiceTriggerTestNative(key: string): Promise<unknown> {
  return invoke("begin_voice_trigger_test", { key } satisfies CommandArgs["begin_voice_trigger_test"]);
}

export function commitVoiceTriggerKeyNative(): Promise<unknown> {
  return invoke("commit_voice_trigger_key", {} satisfies CommandArgs["commit_voice_trigger_key"]);
}

export async function cancelVoiceTriggerTestNative(): Promise<void> {
  await invoke("cancel_voice_trigger_test", {} satisfies CommandArgs["cancel_voice_trigger_test"]);
}

export function getVoiceTriggerDesktopNative(): Promise<unknown> {
  return invoke("get_voice_trigger_desktop", {} satisfies CommandArgs["get_voice_trigger_desktop"]);
}

export function createGnomeTriggerShortcutNative(key: string): Promise<unknown> {
  return invoke("create_gnome_trigger_shortcut", { key } satisfies CommandArgs["create_gnome_trigger_shortcut"]);
}

export async function quitMurla(): Promise<void> {
  await invoke("quit_murla", {} satisfies CommandArgs["quit_murla"]);
}

export async function restartMurla(): Promise<void> {
  await invoke("restart_murla", {} satisfies CommandArgs["restart_murla"]);
}

/** Hears the test taps of the key under test; the handler gets each integer `count`. */
export function onVoiceTriggerTestCount(handler: (count: number) => void): Promise<() => void> {
  return listen<{ count?: unknown }>("voice-trigger-test", (event) => {
    const count = event.payload?.count;
    if (typeof count === "number" && Number.isInteger(count)) handler(count);
  });
}

export interface ExportProgress {
  readonly current: number;
  readonly total: number;
}

/** Hears the full export's progress; payloads without two numbers are skipped. */
export function onExportProgress(handler: (progress: ExportProgress) => void): Promise<() => void> {
  return listen<Partial<Record<keyof ExportProgress, unknown>>>("export-progress", (event) => {
    const { current, total } = event.payload ?? {};
    if (typeof current === "number" && typeof total === "number") handler({ current, total });
  });
}
