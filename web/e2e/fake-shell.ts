// A script run in the page before its own: it installs a stand-in for the
// native shell's script interface holding an in-memory history and settings
// store, so the history and settings pages can be driven as they are inside
// the application. Only the commands these tests need are answered; any
// other resolves with null.

export interface FakeShellOptions {
  readonly records: readonly Record<string, unknown>[];
  readonly triggerKey?: string;
  /** Stored settings by key; a key not here reads as not stored (null). */
  readonly settings?: Readonly<Record<string, unknown>>;
  /** Whether a trigger key is committed (true); false opens the first-run setup. */
  readonly configured?: boolean;
  /** The trigger-key status never answers, so the main window stays on its loading stage. */
  readonly statusPending?: boolean;
}

/** Runs inside the page; must not refer to anything outside itself. */
export function installFakeShell(options: FakeShellOptions): void {
  const records = options.records.map((record) => ({ ...record }));
  const listeners = new Map<string, Map<number, (event: { event: string; payload: unknown }) => void>>();
  let nextId = 1;
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const settings: Record<string, unknown> = { ...options.settings };
  let autoLaunch = false;
  // Writes and emitted events in the order they reached the shell.
  const journal: string[] = [];
  const matches = (query: Record<string, unknown> = {}) => {
    const keyword = String(query.keyword ?? "")
      .trim()
      .toLowerCase();
    return records.filter((record) => {
      if (query.favoriteOnly === true && record.favorite !== true) return false;
      if (keyword.length === 0) return true;
      return [record.asrText, record.llmText].some(
        (text) => typeof text === "string" && text.toLowerCase().includes(keyword),
      );
    });
  };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_voice_trigger_status: () => ({
      configured: options.configured ?? true,
      key: options.triggerKey ?? "F13",
      displayLabel: options.triggerKey ?? "F13",
      setupVersion: 1,
      monitorHealthy: true,
      accessibilityGranted: true,
      inputMonitoringGranted: true,
    }),
    history_list: ({ query }) => {
      const q = (query ?? {}) as Record<string, unknown>;
      const offset = Number(q.offset ?? 0);
      return matches(q).slice(offset, offset + Number(q.limit ?? 100));
    },
    history_count: ({ query }) => matches((query ?? {}) as Record<string, unknown>).length,
    history_set_favorite: ({ id, favorite }) => {
      const record = records.find((r) => r.id === id);
      if (record) record.favorite = favorite;
      return null;
    },
    history_delete: ({ id }) => {
      const index = records.findIndex((r) => r.id === id);
      if (index >= 0) records.splice(index, 1);
      return null;
    },
    get_voice_trigger_options: () => ["F13", "F14", "F15"].map((key) => ({ key, keyId: key, displayLabel: key })),
    store_get: ({ key }) => (Object.hasOwn(settings, String(key)) ? settings[String(key)] : null),
    store_set: ({ key, value }) => {
      settings[String(key)] = value;
      journal.push(`set ${String(key)}=${JSON.stringify(value)}`);
      return null;
    },
    get_auto_launch: () => autoLaunch,
    set_auto_launch: ({ enable }) => {
      autoLaunch = enable === true;
      journal.push(`auto launch ${String(autoLaunch)}`);
      return null;
    },
    has_workspace_token: () => true,
    meeting_list: () => [],
  };
  const shell = {
    windowLabel: "main",
    invoke: (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      if (command === "get_voice_trigger_status" && options.statusPending === true) return new Promise(() => {});
      const answer = answers[command];
      return Promise.resolve(answer ? answer(args) : null);
    },
    listen: (event: string, callback: (event: { event: string; payload: unknown }) => void) => {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, callback);
      return () => listeners.get(event)?.delete(id);
    },
    emit: (event: string, payload?: unknown) => {
      journal.push(`emit ${event}`);
      for (const callback of listeners.get(event)?.values() ?? []) callback({ event, payload: payload ?? null });
      return Promise.resolve(null);
    },
  };
  Object.defineProperty(window, "__MURLA__", { value: Object.freeze(shell) });
  Object.defineProperty(window, "__murlaTest", {
    value: {
      calls,
      journal,
      addRecord: (record: Record<string, unknown>) => records.unshift(record),
      emit: (event: string) => shell.emit(event),
    },
  });
}

/** `count` plain records, newest first, one minute apart, ending now. */
export function makeRecords(count: number, now: number, text = (i: number) => `记录 ${i}`): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `r${i}`,
    timestamp: now - i * 60_000,
    asrText: text(i),
    llmText: text(i),
    charCount: text(i).length,
    favorite: false,
  }));
}
