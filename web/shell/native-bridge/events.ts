// Events that cross windows: who sends them, and the wrappers that listen.
//
// Emit wrappers call `emit` only inside the native shell; in a plain browser
// they resolve at once with nothing. Listen wrappers register only inside the
// shell and come in two forms:
// - promise form: `listen`'s own promise of the unlisten function (in a plain
//   browser, a promise of a function that does nothing);
// - function form: registration starts at once and an unsubscribe function is
//   returned synchronously. Calling it waits for the registration and then
//   removes the listener, so a listener removed right after it was added
//   still goes away once it exists.

import { emit, isNativeRuntime, listen, type BridgeEvent } from "./primitives";
import type {
  MeetingControlMessage,
  OverlayCancelRequest,
  OverlayState,
  TogglePayload,
  UnlistenFn,
  UpdateStatus,
} from "./types";

const noopUnsubscribe: UnlistenFn = () => {};

function emitInShell(event: string, payload?: unknown): Promise<void> {
  if (!isNativeRuntime()) return Promise.resolve();
  return emit(event, payload);
}

function listenNow<T>(event: string, handler: (event: BridgeEvent<T>) => void): UnlistenFn {
  if (!isNativeRuntime()) return noopUnsubscribe;
  const registration = listen<T>(event, handler);
  return () => {
    // A registration that failed left nothing to remove.
    registration.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  };
}

function listenNowToPayload<T>(event: string, handler: (payload: T) => void): UnlistenFn {
  return listenNow<T>(event, (e) => handler(e.payload as T));
}

function listenForPayload<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  if (!isNativeRuntime()) return Promise.resolve(noopUnsubscribe);
  return listen<T>(event, (e) => handler(e.payload as T));
}

// "overlay-state": the merged overlay state, sent by the native window state.

export function onOverlayState(handler: (state: OverlayState) => void): Promise<UnlistenFn> {
  return listenForPayload("overlay-state", handler);
}

// "overlay-cancel" and "overlay-complete": sent by the overlay page.

/** Asks the voice runtime to cancel the dictation or meeting named in `request`. */
export function requestOverlayCancel(request: OverlayCancelRequest): Promise<void> {
  return emitInShell("overlay-cancel", request);
}

/** The handler receives the request, or an empty object when the event carried none. */
export function onOverlayCancel(handler: (request: OverlayCancelRequest) => void): UnlistenFn {
  return listenNow<OverlayCancelRequest>("overlay-cancel", (e) => handler(e.payload ?? {}));
}

export function requestOverlayComplete(): Promise<void> {
  return emitInShell("overlay-complete");
}

export function onOverlayComplete(handler: (event: BridgeEvent) => void): UnlistenFn {
  return listenNow("overlay-complete", handler);
}

// "ptt-toggle": sent by the native trigger delivery.

export function onPTTToggle(handler: (payload: TogglePayload) => void): UnlistenFn {
  return listenNowToPayload("ptt-toggle", handler);
}

// Sent by the main window's pages to the voice runtime.

export function requestRecorderSettingsRefresh(): Promise<void> {
  return emitInShell("recorder-settings-refresh");
}

export function onRecorderSettingsRefresh(handler: (event: BridgeEvent) => void): UnlistenFn {
  return listenNow("recorder-settings-refresh", handler);
}

export function requestRecorderOverlayRefresh(): Promise<void> {
  return emitInShell("recorder-overlay-refresh");
}

export function onRecorderOverlayRefresh(handler: (event: BridgeEvent) => void): UnlistenFn {
  return listenNow("recorder-overlay-refresh", handler);
}

export function requestRecorderReconnect(): Promise<void> {
  return emitInShell("recorder-reconnect");
}

export function onRecorderReconnect(handler: (event: BridgeEvent) => void): UnlistenFn {
  return listenNow("recorder-reconnect", handler);
}

// "meeting-control-stop": sent by the tray menu, without payload.

export function onMeetingControlStop(handler: (event: BridgeEvent) => void): UnlistenFn {
  return listenNow("meeting-control-stop", handler);
}

// "meeting-runtime-state": the meeting snapshot, sent by the voice runtime in the overlay window.

export function publishMeetingRuntimeState(snapshot: object): Promise<void> {
  return emitInShell("meeting-runtime-state", snapshot);
}

export function onMeetingRuntimeState<T = unknown>(handler: (snapshot: T) => void): Promise<UnlistenFn> {
  return listenForPayload<T>("meeting-runtime-state", handler);
}

// "meeting-control": sent by the meetings page and the meeting window.

export function emitMeetingControl(action: string, meetingId: string): Promise<void> {
  const message: MeetingControlMessage = { action, meetingId };
  return emitInShell("meeting-control", message);
}

export function onMeetingControl(handler: (message: MeetingControlMessage) => void): UnlistenFn {
  return listenNowToPayload("meeting-control", handler);
}

// Events nothing in the application sends; the listeners stay part of the interface.

export function onToggleHandsFree(handler: (payload: unknown) => void): UnlistenFn {
  return listenNowToPayload("toggle-hands-free", handler);
}

export function onActiveAppContext(handler: (payload: unknown) => void): UnlistenFn {
  return listenNowToPayload("active-app-context", handler);
}

export function onPTTDown(handler: (payload: unknown) => void): UnlistenFn {
  return listenNowToPayload("ptt-down", handler);
}

export function onPTTUp(handler: (payload: unknown) => void): UnlistenFn {
  return listenNowToPayload("ptt-up", handler);
}

export function onPTTTimeoutWarning(handler: (payload: unknown) => void): UnlistenFn {
  return listenNowToPayload("ptt-timeout-warning", handler);
}

export function onUpdateStatus(handler: (status: UpdateStatus) => void): UnlistenFn {
  return listenNowToPayload("update-status", handler);
}
