// NativeBridge: the web side's one holder of the native primitives, with a
// wrapper for every native command and cross-window event that the pages and
// the voice runtime use through it. Every window loads its own copy. The raw
// `invoke` stays inside: every command is called through its wrapper, whose
// argument keys are checked against the command table's contract.

import * as commands from "./commands";
import * as currentWindow from "./current-window";
import * as events from "./events";
import { emit, isNativeRuntime, listen } from "./primitives";

export * from "./commands";
export * from "./current-window";
export * from "./events";
export * from "./permission-commands";
export * from "./voice-runtime-events";
export * from "./workspace-commands";
export * from "./root-commands";
export * from "./dialog-commands";
export * from "./settings-commands";
export * from "./transcript-sync-commands";
export { emit, isNativeRuntime, listen } from "./primitives";
export type { BridgeEvent, EventHandler, ListenOptions } from "./primitives";
export type * from "./types";

/** All exports above as one frozen object, for callers that take the module whole. */
export const NativeBridge = Object.freeze({ isNativeRuntime, listen, emit, ...commands, ...events, ...currentWindow });
