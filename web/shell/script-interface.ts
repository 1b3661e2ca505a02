// Typed access to the native script interface.
//
// The native shell installs two frozen globals in every app page at document
// start: `window.__MURLA__` (invoke, listen, emit, windowLabel) and
// `window.__MURLA_IPC__` (the dispatcher through which native code hands
// events to the page). This file is the only place that names them, and the
// only place that calls the framework's own "plugin:<service>|<op>" commands,
// whose names come from the generated command contract. Everything else goes
// through the command and event facade built on it.

import { FrameworkCommand } from "./native-bridge/generated/command-contract";

/** What a listener receives from the native dispatcher. */
export interface ScriptEvent {
  readonly event: string;
  /** The emitted payload; null when the event was sent without one. */
  readonly payload: unknown;
}

/** `window.__MURLA__`. */
export interface MurlaScriptInterface {
  /** Resolves with the command's JSON result; rejects with the plain error text. */
  invoke(command: string, args?: Readonly<Record<string, unknown>>): Promise<unknown>;
  /** Registers a listener at once; the returned function removes it. */
  listen(event: string, callback: (event: ScriptEvent) => void): () => void;
  /** Hands the event to the native side, which delivers it to every window. */
  emit(event: string, payload?: unknown): Promise<unknown>;
  /** Label of the window that runs this page: "main", "overlay" or "meeting". */
  readonly windowLabel: string;
}

/** `window.__MURLA_IPC__`. */
export interface MurlaEventDispatcher {
  dispatch(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    readonly __MURLA__?: MurlaScriptInterface;
    readonly __MURLA_IPC__?: MurlaEventDispatcher;
  }
}

/** Message of the error raised when a page outside the native shell calls into it. */
export const SCRIPT_INTERFACE_MISSING = "window.__MURLA__ is not available: the page is not running inside Murla";

function globalWindow(): Window | undefined {
  return typeof window === "undefined" || window === null ? undefined : window;
}

/**
 * True when the page runs inside the native shell, that is when either of the
 * two globals is present. Read afresh on every call and free of side effects.
 */
export function hasScriptInterface(): boolean {
  const w = globalWindow();
  return w !== undefined && (w.__MURLA__ != null || w.__MURLA_IPC__ != null);
}

/** The script interface, or an error saying that the page is not inside the shell. */
export function requireScriptInterface(): MurlaScriptInterface {
  const native = globalWindow()?.__MURLA__;
  if (native == null) throw new Error(SCRIPT_INTERFACE_MISSING);
  return native;
}

/**
 * Calls a command by name. The promise rejects with the native error text
 * unchanged, or with an `Error` when the script interface is missing.
 */
export function invokeCommand(command: string, args: Readonly<Record<string, unknown>> = {}): Promise<unknown> {
  try {
    return requireScriptInterface().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Registers a listener synchronously; throws when the script interface is missing. */
export function listenEvent(event: string, callback: (event: ScriptEvent) => void): () => void {
  return requireScriptInterface().listen(event, callback);
}

/** Emits an event to every window; settles once the native side has taken it. */
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  await requireScriptInterface().emit(event, payload);
}

/** Label of the window that runs this page; throws outside the native shell. */
export function currentWindowLabel(): string {
  return requireScriptInterface().windowLabel;
}

export interface WindowSize {
  readonly width: number;
  readonly height: number;
}

export interface WindowPosition {
  readonly x: number;
  readonly y: number;
}

/**
 * A window of this application. Without a label the operations act on the
 * window that runs the page (the native side's default); with one they act on
 * the window of that label.
 */
export class WindowHandle {
  readonly #label: string | undefined;

  constructor(label?: string) {
    this.#label = label;
  }

  /** The label this handle acts on; for the current window, read from the script interface. */
  get label(): string {
    return this.#label ?? currentWindowLabel();
  }

  hide(): Promise<void> {
    return this.#run(FrameworkCommand.windowHide);
  }

  show(): Promise<void> {
    return this.#run(FrameworkCommand.windowShow);
  }

  close(): Promise<void> {
    return this.#run(FrameworkCommand.windowClose);
  }

  minimize(): Promise<void> {
    return this.#run(FrameworkCommand.windowMinimize);
  }

  toggleMaximize(): Promise<void> {
    return this.#run(FrameworkCommand.windowToggleMaximize);
  }

  setFocus(): Promise<void> {
    return this.#run(FrameworkCommand.windowSetFocus);
  }

  async isVisible(): Promise<boolean> {
    return (await invokeCommand(FrameworkCommand.windowIsVisible, this.#args())) as boolean;
  }

  async innerSize(): Promise<WindowSize> {
    return (await invokeCommand(FrameworkCommand.windowInnerSize, this.#args())) as WindowSize;
  }

  setSize(size: WindowSize): Promise<void> {
    return this.#run(FrameworkCommand.windowSetSize, { width: size.width, height: size.height });
  }

  setPosition(position: WindowPosition): Promise<void> {
    return this.#run(FrameworkCommand.windowSetPosition, { x: position.x, y: position.y });
  }

  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.#run(FrameworkCommand.windowSetAlwaysOnTop, value);
  }

  setIgnoreCursorEvents(value: boolean): Promise<void> {
    return this.#run(FrameworkCommand.windowSetIgnoreCursorEvents, value);
  }

  #args(value?: unknown): Record<string, unknown> {
    const args: Record<string, unknown> = {};
    if (this.#label !== undefined) args.label = this.#label;
    if (value !== undefined) args.value = value;
    return args;
  }

  async #run(command: string, value?: unknown): Promise<void> {
    await invokeCommand(command, this.#args(value));
  }
}

/** The window that runs this page. */
export function getCurrentWindow(): WindowHandle {
  return new WindowHandle();
}

/** Another window of the application, by its label. */
export function windowByLabel(label: string): WindowHandle {
  return new WindowHandle(label);
}

export type MessageDialogKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  readonly message: string;
  readonly title?: string;
  readonly kind?: MessageDialogKind;
  /** Custom labels of up to three buttons. */
  readonly buttons?: { readonly yes?: string; readonly no?: string; readonly cancel?: string };
}

/** Shows a native message dialog; resolves with the label of the pressed button, or null. */
export async function showMessageDialog(options: MessageDialogOptions): Promise<string | null> {
  const args: Record<string, unknown> = { message: options.message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.buttons !== undefined) {
    const buttons: Record<string, string> = {};
    if (options.buttons.yes !== undefined) buttons.yes = options.buttons.yes;
    if (options.buttons.no !== undefined) buttons.no = options.buttons.no;
    if (options.buttons.cancel !== undefined) buttons.cancel = options.buttons.cancel;
    args.buttons = buttons;
  }
  return ((await invokeCommand(FrameworkCommand.dialogMessage, args)) as string | null) ?? null;
}

export interface SaveDialogFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface SaveDialogOptions {
  readonly defaultPath?: string;
  readonly filters?: readonly SaveDialogFilter[];
}

/** Shows a native save dialog; resolves with the chosen path, or null when cancelled. */
export async function showSaveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const dialog: Record<string, unknown> = {};
  if (options.defaultPath !== undefined) dialog.defaultPath = options.defaultPath;
  if (options.filters !== undefined) {
    dialog.filters = options.filters.map((f) => ({ name: f.name, extensions: [...f.extensions] }));
  }
  return ((await invokeCommand(FrameworkCommand.dialogSave, { options: dialog })) as string | null) ?? null;
}

/** Whether the start-at-login entry is enabled. */
export async function isAutostartEnabled(): Promise<boolean> {
  return (await invokeCommand(FrameworkCommand.autostartIsEnabled)) as boolean;
}

export async function enableAutostart(): Promise<void> {
  await invokeCommand(FrameworkCommand.autostartEnable);
}

export async function disableAutostart(): Promise<void> {
  await invokeCommand(FrameworkCommand.autostartDisable);
}

/** The application's version as the native side reports it. */
export async function getAppVersion(): Promise<string> {
  return (await invokeCommand(FrameworkCommand.appVersion)) as string;
}
