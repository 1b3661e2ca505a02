// The three primitives of the native bridge and the native-shell test.
//
// Outside the native shell the primitives reject: they never answer for a
// plain browser themselves. The command wrappers decide what a plain browser
// gets.

import { emitEvent, hasScriptInterface, invokeCommand, listenEvent, type ScriptEvent } from "../script-interface";
import type { UnlistenFn } from "./types";

/** Per-call options of `invoke`. */
export type InvokeOptions = Readonly<Record<string, unknown>>;

/** Options of `listen`. */
export interface ListenOptions {
  /**
   * Label of the window whose events the listener wants. The native
   * dispatcher does not say which window sent an event, so this cannot narrow
   * delivery: a listener hears every event that reaches its window.
   */
  readonly target?: string;
}

/** What a listener receives. */
export interface BridgeEvent<T = unknown> {
  readonly event: string;
  /** Id of the listener that receives the event, unique within this page. */
  readonly id: number;
  /** Absent for events sent without a payload. */
  readonly payload?: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

/**
 * True inside the application's web view, false in a plain browser. Worked
 * out afresh at every call; nothing is cached.
 */
export function isNativeRuntime(): boolean {
  return hasScriptInterface();
}

/**
 * Calls a native command with one object of named arguments. Resolves with
 * the command's JSON result and rejects with its error text unchanged. The
 * script interface carries no per-call options, so the third argument is
 * accepted and not forwarded.
 */
export function invoke<T = unknown>(
  command: string,
  args: Readonly<Record<string, unknown>> = {},
  _options?: InvokeOptions,
): Promise<T> {
  return invokeCommand(command, args) as Promise<T>;
}

let nextListenerId = 1;

function bridgeEvent<T>(raw: ScriptEvent, id: number): BridgeEvent<T> {
  // An event emitted without a payload reaches the page with null.
  if (raw.payload === null || raw.payload === undefined) return { event: raw.event, id };
  return { event: raw.event, id, payload: raw.payload as T };
}

/**
 * Registers `handler` for `event`. The registration happens during the call;
 * the promise carries the function that removes it.
 */
export function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  _options?: ListenOptions,
): Promise<UnlistenFn> {
  try {
    const id = nextListenerId++;
    const unlisten = listenEvent(event, (raw) => handler(bridgeEvent<T>(raw, id)));
    return Promise.resolve(unlisten);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Emits an event; the native side delivers it to the listeners of every
 * window. Settles once the native side has taken the event.
 */
export function emit(event: string, payload?: unknown): Promise<void> {
  return emitEvent(event, payload);
}
