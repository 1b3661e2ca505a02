// The road from the second tap to the insertion call, split into its parts,
// against the bare costs of the same round trips and writes measured in the
// same run. The runtime runs with the real streaming client against the real
// workspace server (scripted recogniser) and the in-memory journal; the
// native history write and the insertion are recording stand-ins here, so
// their bare cost is that of the stand-in. Reports only; it sets no limit.
// Run from web/: npx vite-node test/voice-road-bench.ts

import WebSocket from "ws";
import { PreviewInputJournal, RecoveryAudioSpool } from "../runtime/journal";
import { StreamClient, streamApiConfigFor, type StreamFinalEvent, type StreamSocket } from "../runtime/stream";
import { createVoiceRuntime, type VoiceRuntimePorts } from "../runtime/voice";
import { createStreamStatusCell } from "../runtime/voice/stream-status";
import { startWorkspaceServer } from "./support/workspace-server";

const ROUNDS = 15;
const FRAMES = 20;
const FRAME_SAMPLES = 1600;

const server = await startWorkspaceServer();
const token = await server.enroll();
await server.control("POST", "scripts", { scripts: [{ revisions: ["road"], final: "the road is measured" }] });

const streamClient = (baseUrl: string) =>
  new StreamClient({
    api: streamApiConfigFor(baseUrl),
    ticketProvider: () => server.ticket(token),
    socketFactory: (url, protocols) => new WebSocket(url, protocols) as unknown as StreamSocket,
  });

function frame(): ArrayBuffer {
  return Int16Array.from({ length: FRAME_SAMPLES }, (_, i) => Math.round(6000 * Math.sin(i / 5))).buffer;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

interface Marks {
  tap: number;
  stopSent: number;
  final: number;
  journalDone: number;
  history: number;
  paste: number;
}

async function measureRoad(): Promise<Marks> {
  const marks: Partial<Marks> = {};
  const mic: { consumer: ((pcm: ArrayBuffer) => void) | null } = { consumer: null };
  const journal = new PreviewInputJournal();
  const timedJournal = {
    ...journal,
    createSession: journal.createSession.bind(journal),
    appendAudioChunk: journal.appendAudioChunk.bind(journal),
    markRecoverable: journal.markRecoverable.bind(journal),
    getStatus: journal.getStatus.bind(journal),
    listRecoverable: journal.listRecoverable.bind(journal),
    requestPermanentDeletion: journal.requestPermanentDeletion.bind(journal),
    appendEvent: async (input: Parameters<PreviewInputJournal["appendEvent"]>[0]) => {
      const result = await journal.appendEvent(input);
      if (marks.final !== undefined) marks.journalDone = performance.now();
      return result;
    },
    finalizeSession: async (sessionId: string, endedAt: number, elapsed: number) => {
      await journal.finalizeSession(sessionId, endedAt, elapsed);
      marks.journalDone = performance.now();
    },
  };
  const ports: VoiceRuntimePorts = {
    getActiveAppContext: async () => null,
    ensureMicrophonePermission: async () => ({ microphone: "granted" }),
    getClientRuntimeInfo: async () => ({ clientVersion: "0.0.77", platform: "macos", systemLocale: "en-US" }),
    pasteText: async () => {
      marks.paste = performance.now();
      return { ok: true, strategy: "accessibility", reason: null, detail: "" };
    },
    copyText: async () => undefined,
    setRecordingActive: async () => undefined,
    historyAdd: async () => {
      marks.history = performance.now();
    },
    emitHistoryUpdated: async () => undefined,
    updateOverlay: () => undefined,
    getSetting: async (_key, fallback) => fallback,
    loadPromptPresets: async () => [{ id: "p", name: "P", builtin: true, systemPrompt: "" }],
    getActivePresetId: async () => "p",
    loadAppPromptRules: async () => [],
    loadUserStats: async () => ({}) as never,
    loadAutoAppliedHotwords: async () => [],
    applyTextReplacements: async (text) => text,
    currentBackendBaseUrl: () => server.baseUrl,
    createStreamClient: (baseUrl) => {
      const client = streamClient(baseUrl);
      return {
        connect: (handlers) =>
          client.connect({
            ...handlers,
            onFinal: (event) => {
              marks.final = performance.now();
              handlers.onFinal(event);
            },
          }),
        start: (sessionId, options) => client.start(sessionId, options),
        sendAudio: (sequence, pcm) => client.sendAudio(sequence, pcm),
        stop: (sessionId) => {
          client.stop(sessionId);
          marks.stopSent = performance.now();
        },
        close: () => client.close(),
      };
    },
    createJournalClient: () => timedJournal,
    syncTranscriptSession: (_baseUrl, sessionId) => timedJournal.getStatus(sessionId),
    syncPendingTranscriptDeletions: async () => [],
    listPendingTranscriptUploads: async () => [],
    captureDevice: {
      start: async (_device, next) => {
        mic.consumer = next;
      },
      stop: () => {
        mic.consumer = null;
      },
    },
    streamStatus: createStreamStatusCell(),
    now: () => Date.now(),
    randomId: () => crypto.randomUUID(),
  };
  const runtime = createVoiceRuntime(ports);
  await runtime.toggle();
  for (let i = 0; i < FRAMES; i += 1) mic.consumer?.(frame());
  await new Promise((resolve) => setTimeout(resolve, 20));
  const settled = new Promise<void>((resolve) =>
    runtime.setStateListener((state) => {
      if (state.phase === "idle" || state.phase === "fallback") resolve();
    }),
  );
  marks.tap = performance.now();
  await runtime.toggle();
  await Promise.race([settled, new Promise((resolve) => setTimeout(resolve, 10_000))]);
  const state = runtime.getState();
  await runtime.cleanup();
  for (const key of ["stopSent", "final", "journalDone", "history", "paste"] as const) {
    if (marks[key] === undefined) throw new Error(`the road never reached ${key}: ${JSON.stringify(state)}`);
  }
  return marks as Marks;
}

interface Bare {
  roundTrip: number;
  journal: number;
  spool: number;
}

async function measureBare(): Promise<Bare> {
  const client = streamClient(server.baseUrl);
  let final: (event: StreamFinalEvent) => void = () => {};
  const finished = new Promise<StreamFinalEvent>((resolve) => {
    final = resolve;
  });
  await client.connect({ onTranscript: () => {}, onFinal: (event) => final(event), onError: () => {} });
  client.start("bare", { streamProtocol: "sequenced-pcm-v1" });
  for (let i = 0; i < FRAMES; i += 1) client.sendAudio(i + 1, frame());
  await new Promise((resolve) => setTimeout(resolve, 20));
  const before = performance.now();
  client.stop("bare");
  await finished;
  const roundTrip = performance.now() - before;
  client.close();

  // The journal writes of a final: "asr_final", then the finalisation.
  const journal = new PreviewInputJournal();
  await journal.createSession({ sessionId: "bare", startedAt: Date.now() });
  const writes = performance.now();
  await journal.appendEvent({ eventId: "e1", sessionId: "bare", eventType: "asr_final", revision: 1, text: "x", createdAt: Date.now() });
  await journal.finalizeSession("bare", Date.now(), 1000);
  const journalMs = performance.now() - writes;

  // The recovery audio of the dictation: its frames spooled, then the last chunk written at the stop.
  const audioJournal = new PreviewInputJournal();
  await audioJournal.createSession({ sessionId: "bare-audio", startedAt: Date.now() });
  const spool = RecoveryAudioSpool(audioJournal);
  await spool.start("bare-audio", 16000);
  for (let i = 0; i < FRAMES; i += 1) {
    const pcm = frame();
    await spool.accept({ seq: i + 1, pcm, byteLength: pcm.byteLength });
  }
  const flush = performance.now();
  await spool.finalize();
  return { roundTrip, journal: journalMs, spool: performance.now() - flush };
}

const roads: Marks[] = [];
const bares: Bare[] = [];
for (let i = 0; i < ROUNDS; i += 1) {
  roads.push(await measureRoad());
  bares.push(await measureBare());
}
await server.stop();

const part = (from: keyof Marks, to: keyof Marks) => median(roads.map((m) => m[to] - m[from]));
const total = part("tap", "paste");
const bareRoundTrip = median(bares.map((b) => b.roundTrip));
const bareJournal = median(bares.map((b) => b.journal));
const bareSpool = median(bares.map((b) => b.spool));
const bareSum = bareRoundTrip + bareJournal + bareSpool;
const ms = (value: number) => `${value.toFixed(2)} ms`;
console.log(`second tap -> paste_text (median of ${ROUNDS}): ${ms(total)}`);
console.log(`  tap -> stop sent:          ${ms(part("tap", "stopSent"))}  (capture drain and recovery audio; bare spool flush ${ms(bareSpool)})`);
console.log(`  stop sent -> final:        ${ms(part("stopSent", "final"))}  (bare stop round trip ${ms(bareRoundTrip)})`);
console.log(`  final -> journal written:  ${ms(part("final", "journalDone"))}  (bare journal writes ${ms(bareJournal)})`);
console.log(`  journal -> history write:  ${ms(part("journalDone", "history"))}`);
console.log(`  history -> insertion call: ${ms(part("history", "paste"))}`);
console.log(`ratio to the bare costs (aim 1.5x): ${(total / bareSum).toFixed(2)}x`);
