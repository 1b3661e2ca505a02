// The composition root with the real dictation controller, capture owner,
// in-memory journal and recovery spool, against a fake stream client, a
// fake microphone and recording native ports.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreviewInputJournal } from "../journal";
import type { StreamFinalEvent, StreamHandlers, StreamStartOptions } from "../stream";
import { buildHistoryRecord, createVoiceRuntime, type VoiceRuntimePorts } from ".";
import type { VoiceStreamClient } from "./runtime";
import { createStreamStatusCell, type StreamConnectionStatus } from "./stream-status";
import type { AppContext, InjectResult } from "../../shell/native-bridge";

const TARGET: AppContext = {
  reason: "trigger",
  timestamp: 1,
  applicationId: "org.example.Editor",
  processId: 42,
  applicationName: "Editor",
  applicationPath: "/usr/bin/editor",
  windowTitle: "Editor",
  focusedElementRole: "text",
  hasCaret: true,
  isKeyboardFocusable: true,
  isEnabled: true,
  isReadOnly: false,
};

function finalEvent(text: string, patch: Partial<StreamFinalEvent> = {}): StreamFinalEvent {
  return {
    type: "final",
    text,
    asrText: text,
    polishedText: "",
    durationSec: 1,
    timings: { asrMs: 1, polishMs: 0 },
    engine: { asr: "", model: "" },
    ...patch,
  };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 80; i++) await Promise.resolve();
}

class FakeStreamClient implements VoiceStreamClient {
  /** When set, the connection is answered only once this settles. */
  static connectGate: Promise<void> | null = null;
  handlers: StreamHandlers | null = null;
  started: { sessionId: string; options: StreamStartOptions }[] = [];
  frames: { sequence: number; bytes: number }[] = [];
  stopped: string[] = [];
  closed = 0;
  constructor(readonly baseUrl: string) {}
  async connect(handlers: StreamHandlers) {
    this.handlers = handlers;
    if (FakeStreamClient.connectGate) await FakeStreamClient.connectGate;
    return { type: "ready" };
  }
  start(sessionId: string, options: StreamStartOptions) {
    this.started.push({ sessionId, options });
  }
  sendAudio(sequence: number, pcm: ArrayBuffer) {
    this.frames.push({ sequence, bytes: pcm.byteLength });
  }
  stop(sessionId: string) {
    this.stopped.push(sessionId);
  }
  close() {
    this.closed += 1;
  }
}

function setup(
  options: {
    settings?: Record<string, unknown>;
    inject?: Partial<InjectResult>;
    microphone?: string;
    appContext?: () => Promise<AppContext | null>;
    /** The early capture's answer to a take; no early capture when absent. */
    early?: (head: Int16Array) => Promise<Int16Array>;
  } = {},
) {
  const settings: Record<string, unknown> = { ...options.settings };
  const clients: FakeStreamClient[] = [];
  const pastes: { text: string; target: AppContext | null }[] = [];
  const copies: string[] = [];
  const history: Record<string, unknown>[] = [];
  const overlay: Record<string, unknown>[] = [];
  const recording: boolean[] = [];
  const statuses: StreamConnectionStatus[] = [];
  let historyUpdated = 0;
  let consumer: ((pcm: ArrayBuffer) => void) | null = null;
  let now = 1_000;
  const journal = new PreviewInputJournal();
  // What reached the recovery audio: each chunk's frame range and bytes.
  const spooled: { first: number; last: number; bytes: number }[] = [];
  const appendAudioChunk = journal.appendAudioChunk.bind(journal);
  journal.appendAudioChunk = async (input) => {
    spooled.push({ first: input.firstFrameSeq, last: input.lastFrameSeq, bytes: atob(input.pcmBase64).length });
    return appendAudioChunk(input);
  };
  const readySounds: number[] = [];
  let microphoneOpens = 0;
  let microphoneReleases = 0;
  const releasesAtPaste: number[] = [];
  const streamStatus = createStreamStatusCell();
  streamStatus.subscribe((status) => statuses.push(status));
  let ids = 0;
  const syncs: { baseUrl: string; sessionId: string; finish: () => void }[] = [];
  const deletionSyncs: string[] = [];
  const pendingUploads: string[] = [];
  const earlyTakes: number[] = [];
  let earlyDrops = 0;
  const answerEarly = options.early;

  const ports: VoiceRuntimePorts = {
    ...(answerEarly
      ? {
          earlyAudio: {
            take: (head: Int16Array) => {
              earlyTakes.push(head.length);
              return answerEarly(head);
            },
            drop: async () => {
              earlyDrops += 1;
            },
          },
        }
      : {}),
    getActiveAppContext: options.appContext ?? (async () => TARGET),
    ensureMicrophonePermission: async () => ({ microphone: options.microphone ?? "granted" }),
    getClientRuntimeInfo: async () => ({ clientVersion: "0.0.77", platform: "macos", systemLocale: "en-US" }),
    pasteText: async (text, target) => {
      pastes.push({ text, target });
      releasesAtPaste.push(microphoneReleases);
      return { ok: true, strategy: "clipboard", reason: null, detail: "", ...options.inject };
    },
    copyText: async (text) => copies.push(text),
    setRecordingActive: async (active) => recording.push(active),
    historyAdd: async (record) => history.push(record as Record<string, unknown>),
    emitHistoryUpdated: async () => {
      historyUpdated += 1;
    },
    updateOverlay: (data) => overlay.push(data as Record<string, unknown>),
    getSetting: async (key, fallback) => (key in settings ? settings[key] : fallback),
    loadPromptPresets: async () => [{ id: "plain", name: "Plain", builtin: true, systemPrompt: "Tidy the text." }],
    getActivePresetId: async () => "plain",
    loadAppPromptRules: async () => [],
    loadUserStats: async () => ({}) as never,
    loadAutoAppliedHotwords: async () => ["Murla"],
    applyTextReplacements: async (text) => text.replace("wrold", "world"),
    currentBackendBaseUrl: () => "http://127.0.0.1:8765",
    createStreamClient: (baseUrl) => {
      const client = new FakeStreamClient(baseUrl);
      clients.push(client);
      return client;
    },
    createJournalClient: () => journal,
    // Each upload runs until the test finishes it.
    syncTranscriptSession: (baseUrl, sessionId) =>
      new Promise((resolve, reject) => {
        syncs.push({ baseUrl, sessionId, finish: () => void journal.getStatus(sessionId).then(resolve, reject) });
      }),
    syncPendingTranscriptDeletions: async (baseUrl) => {
      deletionSyncs.push(baseUrl);
      return [];
    },
    listPendingTranscriptUploads: async () => pendingUploads,
    playReadySound: () => readySounds.push(now),
    captureDevice: {
      start: async (_deviceId, next) => {
        microphoneOpens += 1;
        consumer = next;
      },
      stop: () => {
        consumer = null;
      },
      release: () => {
        microphoneReleases += 1;
      },
    },
    streamStatus,
    now: () => now,
    randomId: () => `id-${++ids}`,
  };
  const runtime = createVoiceRuntime(ports);
  return {
    runtime,
    clients,
    pastes,
    copies,
    history,
    overlay,
    recording,
    statuses,
    journal,
    syncs,
    deletionSyncs,
    pendingUploads,
    historyUpdated: () => historyUpdated,
    spooled,
    readySounds,
    microphoneOpens: () => microphoneOpens,
    microphoneReleases: () => microphoneReleases,
    releasesAtPaste,
    earlyTakes,
    earlyDrops: () => earlyDrops,
    speak: (samples: number) => consumer?.(new Int16Array(samples).fill(3000).buffer),
    advance: (ms: number) => {
      now += ms;
    },
  };
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("capture from the tap", () => {
  afterEach(() => {
    FakeStreamClient.connectGate = null;
  });

  it("frames captured while the session is prepared reach the recovery audio and the stream first, in order", async () => {
    let connected: () => void = () => undefined;
    FakeStreamClient.connectGate = new Promise<void>((resolve) => {
      connected = resolve;
    });
    const t = setup();
    const starting = t.runtime.toggle();
    await flush();
    // The microphone is open already; the stream is still connecting.
    expect(t.runtime.getState().phase).toBe("preparing");
    expect(t.microphoneOpens()).toBe(1);
    t.speak(1600);
    t.speak(1600);
    t.speak(800);
    await flush();
    expect(t.clients[0]!.frames).toEqual([]);
    expect(t.spooled).toEqual([]);

    connected();
    await starting;
    await flush();
    expect(t.runtime.getState().phase).toBe("recording");
    t.speak(1600);
    await flush();
    expect(t.clients[0]!.frames).toEqual([
      { sequence: 1, bytes: 3200 },
      { sequence: 2, bytes: 3200 },
      { sequence: 3, bytes: 1600 },
      { sequence: 4, bytes: 3200 },
    ]);

    const stopping = t.runtime.toggle();
    await flush();
    t.clients[0]!.handlers!.onFinal(finalEvent("from the tap on"));
    await stopping;
    await flush();
    // The spool holds the same audio, numbered from the session's first frame.
    expect(t.spooled).toEqual([{ first: 1, last: 4, bytes: 11200 }]);
    expect(t.pastes.map((p) => p.text)).toEqual(["from the tap on"]);
  });

  it("the early capture's audio goes ahead of the page's first blocks, numbered first, to the stream and the spool", async () => {
    const t = setup({ early: async () => new Int16Array(1000).fill(500) });
    await t.runtime.toggle();
    t.speak(1600);
    await flush();
    expect(t.earlyTakes).toEqual([]);
    t.speak(1600);
    await flush();
    // The head was complete with the second block: 2560 samples of it went to the native side.
    expect(t.earlyTakes).toEqual([2560]);
    t.speak(1600);
    await flush();
    expect(t.clients[0]!.frames).toEqual([
      { sequence: 1, bytes: 640 },
      { sequence: 2, bytes: 640 },
      { sequence: 3, bytes: 640 },
      { sequence: 4, bytes: 80 },
      { sequence: 5, bytes: 3200 },
      { sequence: 6, bytes: 3200 },
      { sequence: 7, bytes: 3200 },
    ]);
    const stopping = t.runtime.toggle();
    await flush();
    t.clients[0]!.handlers!.onFinal(finalEvent("seven people"));
    await stopping;
    await flush();
    expect(t.spooled).toEqual([{ first: 1, last: 7, bytes: 2000 + 9600 }]);
  });

  it("a capture stopped before its head is complete takes the early audio with the head it has", async () => {
    const t = setup({ early: async () => new Int16Array(320).fill(500) });
    await t.runtime.toggle();
    t.speak(640);
    const stopping = t.runtime.toggle();
    await flush();
    expect(t.earlyTakes).toEqual([640]);
    expect(t.clients[0]!.frames).toEqual([
      { sequence: 1, bytes: 640 },
      { sequence: 2, bytes: 1280 },
    ]);
    t.clients[0]!.handlers!.onFinal(finalEvent("short"));
    await stopping;
  });

  it("a chosen microphone takes nothing from the early capture, which recorded the default one", async () => {
    const t = setup({ settings: { selectedMic: "usb-headset" }, early: async () => new Int16Array(1000) });
    await t.runtime.toggle();
    t.speak(3200);
    await flush();
    expect(t.earlyTakes).toEqual([]);
    expect(t.earlyDrops()).toBeGreaterThanOrEqual(1);
    expect(t.clients[0]!.frames).toEqual([{ sequence: 1, bytes: 6400 }]);
  });

  it("a tap while the dictation waits for its text drops the early capture", async () => {
    const t = setup({ early: async () => new Int16Array(0) });
    await t.runtime.toggle();
    t.speak(3200);
    const stopping = t.runtime.toggle();
    await flush();
    expect(t.runtime.getState().phase).toBe("processing");
    const drops = t.earlyDrops();
    await t.runtime.toggle();
    expect(t.earlyDrops()).toBe(drops + 1);
    t.clients[0]!.handlers!.onFinal(finalEvent("done"));
    await stopping;
  });

  it("the stopped microphone is released once the text is inserted, not on the way to it", async () => {
    const t = setup();
    await t.runtime.toggle();
    t.speak(1600);
    const stopping = t.runtime.toggle();
    await flush();
    t.clients[0]!.handlers!.onFinal(finalEvent("released after"));
    await stopping;
    await flush();
    expect(t.pastes.map((p) => p.text)).toEqual(["released after"]);
    expect(t.releasesAtPaste).toEqual([0]);
    expect(t.microphoneReleases()).toBe(1);
  });

  it("the ready sound plays once, when the first frame arrives, and not at all when it is switched off", async () => {
    const t = setup();
    await t.runtime.toggle();
    expect(t.runtime.getState().phase).toBe("recording");
    // Capture started, nothing heard yet: no sound.
    expect(t.readySounds).toEqual([]);
    t.advance(30);
    t.speak(1600);
    t.advance(10);
    t.speak(1600);
    await flush();
    expect(t.readySounds).toEqual([1_030]);
    await t.runtime.cleanup();

    const quiet = setup({ settings: { readySoundEnabled: false } });
    await quiet.runtime.toggle();
    quiet.speak(1600);
    await flush();
    expect(quiet.clients[0]!.frames).toHaveLength(1);
    expect(quiet.readySounds).toEqual([]);
    await quiet.runtime.cleanup();
  });

  it("a session that ends before it takes the audio closes the microphone and drops what it held", async () => {
    FakeStreamClient.connectGate = new Promise<void>(() => undefined);
    const t = setup();
    void t.runtime.toggle();
    await flush();
    t.speak(1600);
    await flush();
    await t.runtime.cleanup();
    await flush();
    expect(t.runtime.getState().phase).toBe("idle");
    expect(t.clients[0]!.frames).toEqual([]);
    expect(t.spooled).toEqual([]);
    // Closed: later audio goes nowhere, and the next dictation opens it afresh.
    t.speak(1600);
    FakeStreamClient.connectGate = null;
    await t.runtime.toggle();
    expect(t.microphoneOpens()).toBe(2);
    await t.runtime.cleanup();
  });
});

describe("a dictation through the runtime", () => {
  it("starts the stream with the composed prompt, sends numbered frames, inserts the final and records it", async () => {
    const t = setup({ settings: { overlayWidth: "long", "server.language": "en" } });
    await t.runtime.toggle();
    expect(t.runtime.getState().phase).toBe("recording");
    const [client] = t.clients;
    expect(client!.baseUrl).toBe("http://127.0.0.1:8765");
    const start = client!.started[0]!;
    expect(start.options).toMatchObject({
      language: "en",
      hotwords: ["Murla"],
      disableAi: false,
      streamProtocol: "sequenced-pcm-v1",
      clientMeta: { clientVersion: "0.0.77", platform: "macos", systemLocale: "en-US" },
      appContext: { applicationName: "Editor", appId: "org.example.Editor" },
    });
    expect(String(start.options.systemPrompt)).toContain("Tidy the text.");
    expect(t.recording).toEqual([true]);

    // Three frames: the level meter updates the overlay at most every 33 ms.
    t.speak(1600);
    t.advance(10);
    t.speak(1600);
    t.advance(40);
    t.speak(1600);
    await flush();
    expect(client!.frames).toEqual([
      { sequence: 1, bytes: 3200 },
      { sequence: 2, bytes: 3200 },
      { sequence: 3, bytes: 3200 },
    ]);
    const levels = t.overlay.filter((u) => "bars" in u);
    expect(levels).toHaveLength(2);
    expect((levels[0]!.bars as number[]).length).toBe(24);
    expect(levels[1]!.elapsedSec).toBeCloseTo(0.05);

    client!.handlers!.onTranscript({
      type: "transcript",
      text: "hello wrold",
      revision: 1,
      isFinal: false,
      durationSec: 0.3,
    });
    await flush();
    expect(t.runtime.getState().partialText).toBe("hello wrold");

    const stopping = t.runtime.toggle();
    await flush();
    expect(client!.stopped).toHaveLength(1);
    client!.handlers!.onFinal(
      finalEvent("hello wrold", {
        durationSec: 1.5,
        timings: { asrMs: 120, polishMs: 0 },
        engine: { asr: "pocketsphinx", model: "" },
      }),
    );
    await stopping;
    await flush();

    expect(t.pastes).toEqual([{ text: "hello world", target: TARGET }]);
    expect(t.history).toEqual([
      {
        id: "id-1",
        timestamp: expect.any(Number),
        asrText: "hello wrold",
        llmText: "hello world",
        asrMs: 120,
        llmMs: 0,
        durationSec: 1.5,
        charCount: 11,
        appId: "org.example.Editor",
        appName: "Editor",
        promptPresetId: "plain",
        promptPresetName: "Plain",
        promptSummary: expect.any(String),
        autoAppliedHotwords: ["Murla"],
        workMode: "server",
        asrProvider: "pocketsphinx",
      },
    ]);
    expect(t.historyUpdated()).toBe(1);
    const status = await t.journal.getStatus(start.sessionId);
    expect(status.state).toBe("completed");
    expect(t.statuses).toEqual(["connecting", "connected", "disconnected"]);
    expect(t.runtime.getState()).toMatchObject({ phase: "idle", lastText: "hello world" });
  });

  it("with AI switched off the prompt is not sent and the language stays absent for auto", async () => {
    const t = setup({ settings: { aiEnabled: false } });
    await t.runtime.toggle();
    const options = t.clients[0]!.started[0]!.options;
    expect(options.disableAi).toBe(true);
    expect(options.systemPrompt).toBeUndefined();
    expect(options.language).toBeUndefined();
    await t.runtime.cleanup();
  });

  it("a stream error sets the status and puts the dictation on the fallback card", async () => {
    const t = setup();
    await t.runtime.toggle();
    t.clients[0]!.handlers!.onTranscript({
      type: "transcript",
      text: "partial words",
      revision: 1,
      isFinal: false,
      durationSec: 0.3,
    });
    await flush();
    t.clients[0]!.handlers!.onError("Murla 流式 API 连接已断开");
    await flush();
    expect(t.statuses).toContain("error");
    expect(t.runtime.getState()).toMatchObject({ phase: "fallback", fallbackText: "partial words" });
  });

  it("a denied microphone ends the start before any stream", async () => {
    const t = setup({ microphone: "denied" });
    await t.runtime.toggle();
    expect(t.clients).toHaveLength(0);
    expect(t.runtime.getState().error).toMatchObject({ code: "permission_denied", permission: "microphone" });
  });

  it("a start that replaces one still reading its target prompts, records and inserts with its own target", async () => {
    const terminal: AppContext = {
      ...TARGET,
      applicationId: "org.example.Terminal",
      applicationName: "Terminal",
      processId: 43,
    };
    let editorRead!: (context: AppContext) => void;
    const reads: Promise<AppContext | null>[] = [
      new Promise((resolve) => (editorRead = resolve)),
      Promise.resolve(terminal),
    ];
    const t = setup({ appContext: () => reads.shift() ?? Promise.resolve(null) });

    // The first start waits for the editor's context; a second press starts over in the terminal.
    const first = t.runtime.toggle();
    await flush();
    await t.runtime.toggle();
    expect(t.runtime.getState().phase).toBe("recording");
    // The editor's answer comes late, after the terminal's dictation began.
    editorRead(TARGET);
    await first;
    await flush();

    const [client] = t.clients;
    expect(t.clients).toHaveLength(1);
    expect(client!.started[0]!.options.appContext).toEqual({
      applicationName: "Terminal",
      appId: "org.example.Terminal",
    });
    const stopping = t.runtime.toggle();
    await flush();
    client!.handlers!.onFinal(finalEvent("ls"));
    await stopping;
    await flush();
    expect(t.pastes).toEqual([{ text: "ls", target: terminal }]);
    expect(t.history).toMatchObject([{ appId: "org.example.Terminal", appName: "Terminal" }]);
  });

  it("a target that cannot be read leaves the dictation without one", async () => {
    const t = setup({ appContext: () => Promise.reject(new Error("no focused window")) });
    await t.runtime.toggle();
    expect(t.clients[0]!.started[0]!.options.appContext).toBeUndefined();
    const stopping = t.runtime.toggle();
    await flush();
    t.clients[0]!.handlers!.onFinal(finalEvent("hello"));
    await stopping;
    await flush();
    expect(t.pastes).toEqual([{ text: "hello", target: null }]);
    expect(t.history[0]).not.toHaveProperty("appId");
  });

  it.each([
    [
      "a clipboard paste that failed to write",
      { ok: false, strategy: "clipboard", reason: "clipboard_write_failed" },
      1,
    ],
    ["a clipboard paste refused after copying", { ok: false, strategy: "clipboard", reason: "secure_input" }, 0],
    ["another strategy that failed", { ok: false, strategy: "accessibility", reason: "no_target" }, 1],
  ])(
    "%s: the fallback card, copied again only when the text is not on the clipboard",
    async (_name, inject, copies) => {
      const t = setup({ inject });
      await t.runtime.toggle();
      const stopping = t.runtime.toggle();
      await flush();
      t.clients[0]!.handlers!.onFinal(finalEvent("ok then"));
      await stopping;
      await flush();
      expect(t.runtime.getState()).toMatchObject({
        phase: "fallback",
        fallbackText: "ok then",
        error: { message: inject.reason },
      });
      expect(t.copies).toHaveLength(copies);
    },
  );
});

describe("a full disk", () => {
  it("ends a dictation on the card with the journal's error, and the first one after space is free works", async () => {
    const t = setup();
    const diskFull = "journal storage error: database or disk is full";
    let full = true;
    const appendAudioChunk = t.journal.appendAudioChunk.bind(t.journal);
    t.journal.appendAudioChunk = async (input) => {
      if (full) throw "recovery_audio_storage_failed";
      return appendAudioChunk(input);
    };
    const markRecoverable = t.journal.markRecoverable.bind(t.journal);
    t.journal.markRecoverable = async (sessionId, reasonCode, updatedAt) => {
      if (full) throw diskFull;
      return markRecoverable(sessionId, reasonCode, updatedAt);
    };
    const sessionOf = (client: FakeStreamClient | undefined) => client!.started[0]!.sessionId;

    // A chunk the journal cannot store: the card, and the spool's mark fails too.
    await t.runtime.toggle();
    t.speak(16384);
    await flush();
    expect(t.runtime.getState()).toMatchObject({
      phase: "fallback",
      error: { message: "recovery_audio_storage_failed" },
    });

    // Still full: the next start says so, not that the spool is busy.
    await t.runtime.toggle();
    await flush();
    expect(t.runtime.getState()).toMatchObject({ phase: "fallback", error: { message: diskFull } });

    // Space again: a whole dictation, and the first one's audio is marked recoverable.
    full = false;
    await t.runtime.toggle();
    expect(t.runtime.getState().phase).toBe("recording");
    t.speak(1600);
    const stopping = t.runtime.toggle();
    await flush();
    t.clients[2]!.handlers!.onFinal(finalEvent("space again"));
    await stopping;
    await flush();
    expect(t.pastes.map((paste) => paste.text)).toEqual(["space again"]);
    expect(t.spooled).toEqual([{ first: 1, last: 1, bytes: 3200 }]);
    expect((await t.journal.getStatus(sessionOf(t.clients[0]))).state).toBe("recoverable");
    expect((await t.journal.getStatus(sessionOf(t.clients[2]))).state).toBe("completed");
  });

  it("gives up a mark owed to a session that was deleted permanently meanwhile", async () => {
    const t = setup();
    let full = true;
    const appendAudioChunk = t.journal.appendAudioChunk.bind(t.journal);
    t.journal.appendAudioChunk = async (input) => {
      if (full) throw "recovery_audio_storage_failed";
      return appendAudioChunk(input);
    };
    const markRecoverable = t.journal.markRecoverable.bind(t.journal);
    t.journal.markRecoverable = async (sessionId, reasonCode, updatedAt) => {
      if (full) throw "journal storage error: database or disk is full";
      // As the native journal: a deleted session is marked no more.
      if ((await t.journal.getStatus(sessionId)).deletionState !== "retained") throw "journal_session_not_retained";
      return markRecoverable(sessionId, reasonCode, updatedAt);
    };
    await t.runtime.toggle();
    t.speak(16384);
    await flush();
    expect(t.runtime.getState().phase).toBe("fallback");

    // Space again, but the first session was deleted from the history page.
    full = false;
    await t.journal.requestPermanentDeletion(t.clients[0]!.started[0]!.sessionId, 0);
    await t.runtime.toggle();
    expect(t.runtime.getState().phase).toBe("recording");
    t.speak(1600);
    const stopping = t.runtime.toggle();
    await flush();
    t.clients[1]!.handlers!.onFinal(finalEvent("after the deletion"));
    await stopping;
    await flush();
    expect(t.pastes.map((paste) => paste.text)).toEqual(["after the deletion"]);
  });
});

describe("transcript upload requests", () => {
  it("asks for the session's upload after its journal writes, one at a time", async () => {
    const t = setup();
    await t.runtime.toggle();
    const [client] = t.clients;
    client!.handlers!.onTranscript({
      type: "transcript",
      text: "hello",
      revision: 1,
      isFinal: false,
      durationSec: 0.3,
    });
    await flush();
    const stopping = t.runtime.toggle();
    await flush();
    client!.handlers!.onFinal(finalEvent("hello"));
    await stopping;
    await flush();
    const session = client!.started[0]!.sessionId;
    // The revision's upload is still running: the final's and the
    // finalisation's requests fold into one follow-up.
    expect(t.syncs.map((s) => [s.baseUrl, s.sessionId])).toEqual([["http://127.0.0.1:8765", session]]);
    t.syncs[0]!.finish();
    await flush();
    expect(t.syncs.map((s) => s.sessionId)).toEqual([session, session]);
    t.syncs[1]!.finish();
    await flush();
    expect(t.syncs).toHaveLength(2);
  });

  it("at start sends the deletions, then uploads recoverable and unfinished uploads once each", async () => {
    const t = setup();
    t.pendingUploads.push("finished-1", "finished-2", "finished-1");
    const recovery = t.runtime.startTranscriptSyncRecovery();
    await flush();
    expect(t.deletionSyncs).toEqual(["http://127.0.0.1:8765"]);
    expect(t.syncs.map((s) => s.sessionId)).toEqual(["finished-1", "finished-2"]);
    for (const upload of t.syncs) upload.finish();
    await recovery;
  });
});

describe("permanent deletion identity", () => {
  it("answers the runtime's own persisted session only", async () => {
    const t = setup();
    expect(t.runtime.resolvePermanentDeletionIdentity(null, null)).toBeNull();
    await t.runtime.toggle();
    const sessionId = t.clients[0]!.started[0]!.sessionId;
    expect(t.runtime.resolvePermanentDeletionIdentity(undefined, sessionId)).toEqual({ inputSessionId: sessionId });
    expect(t.runtime.resolvePermanentDeletionIdentity(undefined, "another")).toBeNull();
    await expect(t.runtime.cancelPermanently(undefined, "another")).rejects.toThrow(
      "input_permanent_deletion_session_mismatch",
    );
    await t.runtime.cancelPermanently(undefined, sessionId);
    expect((await t.journal.getStatus(sessionId)).deletionState).not.toBe("none");
  });
});

describe("history record", () => {
  const final = {
    text: "Tidy.",
    asrText: "tidy",
    polishedText: "",
    durationSec: 2,
    asrMs: 50,
    polishMs: 0,
    asrProvider: "",
    asrModel: "",
  };
  it.each([
    ["no polish", {}, { asrProvider: "murla-api" }, ["aiProvider", "asrModel"]],
    ["polish time only", { polishMs: 30 }, { aiProvider: "murla-api" }, []],
    ["polished text only", { polishedText: "Tidy." }, { aiProvider: "murla-api" }, []],
    [
      "an engine and model",
      { asrProvider: "whisper", asrModel: "small" },
      { asrProvider: "whisper", asrModel: "small" },
      ["aiProvider"],
    ],
    ["an empty recognised text", { asrText: "" }, { asrText: "Tidy." }, []],
  ])("%s", (_name, patch, expected, absent) => {
    const record = buildHistoryRecord({
      final: { ...final, ...patch },
      target: null,
      prompt: null,
      autoAppliedHotwords: [],
      id: "i",
      now: 5,
    });
    expect(record).toMatchObject({
      id: "i",
      timestamp: 5,
      llmText: "Tidy.",
      charCount: 5,
      workMode: "server",
      ...expected,
    });
    for (const key of [...absent, "appId", "appName", "promptPresetId"]) expect(record).not.toHaveProperty(key);
  });
});
