import type { MurlaScriptInterface, ScriptEvent } from "../../shell/script-interface";

// A stand-in for the native shell's two globals. It records every command a
// page invokes, answers each command as a test tells it to (null by default,
// which is what the native side sends for "nothing"), and delivers events to
// the page's listeners the way the native dispatcher does. Emitting goes
// through "plugin:event|emit" as in the real script interface, so emitted
// events show up among the recorded calls.

export interface RecordedCall {
  readonly command: string;
  readonly args: Readonly<Record<string, unknown>>;
}

type Answer = (args: Readonly<Record<string, unknown>>) => unknown;

/** A native answer the test settles by hand. */
export interface PendingAnswer {
  resolve(value: unknown): void;
  /** Rejects with the plain error text, as the native side does. */
  reject(errorText: string): void;
}

export class FakeNativeShell {
  readonly calls: RecordedCall[] = [];
  readonly #answers = new Map<string, Answer>();
  readonly #listeners = new Map<string, Map<number, (event: ScriptEvent) => void>>();
  #nextId = 1;
  readonly scriptInterface: MurlaScriptInterface;

  constructor(readonly windowLabel: string) {
    this.scriptInterface = Object.freeze({
      invoke: (command: string, args: Readonly<Record<string, unknown>> = {}): Promise<unknown> => {
        this.calls.push({ command, args });
        const answer = this.#answers.get(command);
        try {
          return Promise.resolve(answer ? answer(args) : null);
        } catch (error) {
          return Promise.reject(error);
        }
      },
      listen: (event: string, callback: (event: ScriptEvent) => void): (() => void) => {
        const id = this.#nextId++;
        let byId = this.#listeners.get(event);
        if (!byId) {
          byId = new Map();
          this.#listeners.set(event, byId);
        }
        byId.set(id, callback);
        return () => {
          this.#listeners.get(event)?.delete(id);
        };
      },
      emit: (event: string, payload?: unknown): Promise<unknown> =>
        this.scriptInterface.invoke("plugin:event|emit", { event, payload }),
      windowLabel,
    });
  }

  /** Answers `command` with `value` (a function receives the arguments). */
  answer(command: string, value: unknown): this {
    this.#answers.set(command, typeof value === "function" ? (value as Answer) : () => value);
    return this;
  }

  /** Makes `command` fail with the plain error text. */
  fail(command: string, errorText: string): this {
    this.#answers.set(command, () => Promise.reject(errorText));
    return this;
  }

  /**
   * Makes every call of `command` wait until the test settles it; the returned
   * function hands out the pending answers in call order.
   */
  hold(command: string): () => PendingAnswer {
    const queue: Array<{ resolve(value: unknown): void; reject(reason: unknown): void }> = [];
    this.#answers.set(command, () => new Promise((resolve, reject) => queue.push({ resolve, reject })));
    return () => {
      const next = queue.shift();
      if (!next) throw new Error(`no pending call of ${command}`);
      return { resolve: (value) => next.resolve(value), reject: (errorText) => next.reject(errorText) };
    };
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  /** Delivers an event to this page's listeners, as the native dispatcher does. */
  dispatch(event: string, payload: unknown = null): void {
    for (const callback of Array.from(this.#listeners.get(event)?.values() ?? [])) callback({ event, payload });
  }

  listenerCount(event: string): number {
    return this.#listeners.get(event)?.size ?? 0;
  }
}

/** Installs both globals for a page of the window `windowLabel`. */
export function installNativeShell(windowLabel = "main"): FakeNativeShell {
  removeNativeShell();
  const shell = new FakeNativeShell(windowLabel);
  Object.defineProperty(window, "__MURLA__", { value: shell.scriptInterface, configurable: true });
  Object.defineProperty(window, "__MURLA_IPC__", {
    value: Object.freeze({ dispatch: (event: string, payload: unknown) => shell.dispatch(event, payload) }),
    configurable: true,
  });
  return shell;
}

/** Installs only one of the two globals, the dispatcher, with no script interface. */
export function installDispatcherOnly(): void {
  removeNativeShell();
  Object.defineProperty(window, "__MURLA_IPC__", { value: Object.freeze({ dispatch: () => {} }), configurable: true });
}

/** Back to a plain browser. */
export function removeNativeShell(): void {
  const w = window as unknown as Record<string, unknown>;
  delete w.__MURLA__;
  delete w.__MURLA_IPC__;
}

/** Lets every queued promise reaction run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Moves the page to /index.html with the given query, as a reload with that address does. */
export function setPageAddress(search: string): void {
  window.history.replaceState(null, "", `/index.html${search}`);
}
