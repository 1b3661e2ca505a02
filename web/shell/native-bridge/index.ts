// NativeBridge: the web side's one holder of the native primitives, with a
// wrapper for every native command and cross-window event that the pages and
// the voice runtime use through it. Every window loads its own copy.

import * as commands from "./commands";
import * as currentWindow from "./current-window";
import * as events from "./events";
import * as primitives from "./primitives";

export * from "./commands";
export * from "./current-window";
export * from "./events";
export * from "./primitives";
export type * from "./types";

/** All exports above as one frozen object, for callers that take the module whole. */
export const NativeBridge = Object.freeze({ ...primitives, ...commands, ...events, ...currentWindow });
