// Fakes of the dictation controller's dependency objects. Every operation is
// recorded by name in one ordered list; any operation can be made to fail
// once, or be held until the test releases it.

import {
  DictationController,
  type CapturedFrame,
  type DictationCaptureSink,
  type DictationControllerDeps,
  type DictationFinal,
  type DictationHistoryFinal,
  type DictationJournalEvent,
  type DictationJournalStatus,
  type DictationPasteResult,
  type DictationState,
  type DictationStreamHandlers,
} from "../../runtime/dictation";

export const SESSION_ID = "11111111-2222-4333-8444-555555555555";
export const SECOND_SESSION_ID = "66666666-7777-4888-8999-aaaaaaaaaaaa";
export const START_TIME = 1_760_000_000_000;

/** Lets every pending promise callback run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 60; i++) await Promise.resolve();
}

interface Hold {
  readonly promise: Promise<void>;
  /** Settles when the held operation has been called. */
  readonly reached: Promise<void>;
  markReached(): void;
  release(): void;
  fail(error: Error): void;
}

function makeHold(): Hold {
  let release!: () => void;
  let fail!: (error: Error) => void;
  let markReached!: () => void;
  const promise = new Promise<void>((resolve, reject) => {
    release = resolve;
    fail = reject;
  });
  const reached = new Promise<void>((resolve) => {
    markReached = resolve;
  });
  return { promise, reached, markReached, release, fail };
}

/** The capture with a serial sink queue in front of the controller's sink, as the runtime builds it. */
class FakeCapture {
  sink: DictationCaptureSink | null = null;
  accepting = false;
  refused = false;
  chain: Promise<void> = Promise.resolve();

  begin(sink: DictationCaptureSink): void {
    this.sink = sink;
    this.accepting = true;
    this.refused = false;
    this.chain = Promise.resolve();
  }

  offer(frame: CapturedFrame): void {
    const sink = this.sink;
    if (!this.accepting || !sink) return;
    this.chain = this.chain.then(async () => {
      if (this.refused) return;
      let keep: boolean;
      try {
        keep = await sink.accept(frame);
      } catch {
        keep = false;
      }
      if (!keep) {
        this.refused = true;
        this.accepting = false;
      }
    });
  }

  async end(): Promise<void> {
    this.accepting = false;
    await this.chain;
    this.sink = null;
  }
}

export function frame(seq: number, bytes = 3200): CapturedFrame {
  const pcm = new ArrayBuffer(bytes);
  new Uint8Array(pcm).fill(seq % 256);
  return { seq, pcm, byteLength: bytes };
}

export function final(fields: Partial<DictationFinal> = {}): DictationFinal {
  const asrText = fields.asrText ?? "hello world";
  return {
    text: fields.text ?? (fields.polishedText || asrText),
    asrText,
    polishedText: fields.polishedText ?? "",
    durationSec: fields.durationSec ?? 2.5,
    asrMs: fields.asrMs ?? 120,
    polishMs: fields.polishMs ?? 0,
    asrProvider: fields.asrProvider ?? "pocketsphinx",
    asrModel: fields.asrModel ?? "en-us",
  };
}

export interface HarnessOptions {
  microphone?: string;
  replace?: (text: string) => string | Promise<string>;
  paste?: (text: string) => DictationPasteResult;
  deletionStatus?: (sessionId: string) => DictationJournalStatus;
  sessionIds?: string[];
  processingTimeoutMs?: number;
  /** Switches automatic promotion on, with a fake meeting controller. */
  promotion?: boolean;
}

export class DictationHarness {
  readonly calls: string[] = [];
  readonly events: DictationJournalEvent[] = [];
  readonly markedRecoverable: { sessionId: string; reason: string }[] = [];
  readonly finalized: { sessionId: string; endedAt: number; activeElapsedMs: number }[] = [];
  readonly sentFrames: number[] = [];
  readonly spooledFrames: number[] = [];
  readonly history: DictationHistoryFinal[] = [];
  readonly inserted: string[] = [];
  readonly copied: string[] = [];
  readonly recordingFlags: boolean[] = [];
  readonly states: DictationState[] = [];
  readonly capture = new FakeCapture();
  readonly controller: DictationController;
  handlers: DictationStreamHandlers | null = null;
  time = START_TIME;
  promotionMode: "online" | "local" = "local";

  private readonly failures = new Map<string, Error>();
  private readonly holds = new Map<string, Hold>();
  private eventCounter = 0;
  private readonly pcmSeq = new WeakMap<ArrayBuffer, number>();

  constructor(options: HarnessOptions = {}) {
    const sessionIds = [...(options.sessionIds ?? [SESSION_ID, SECOND_SESSION_ID])];
    const deps: DictationControllerDeps = {
      targetContext: { capture: () => this.step("targetContext.capture") },
      permissions: {
        read: async () => {
          await this.step("permissions.read");
          return { microphone: options.microphone ?? "granted" };
        },
      },
      capture: {
        open: () => void this.calls.push("capture.open"),
        start: async (sink) => {
          await this.step("capture.start");
          this.capture.begin(sink);
        },
        catchUp: () => this.step("capture.catchUp"),
        stop: async () => {
          this.calls.push("capture.stop");
          await this.capture.end();
        },
      },
      stream: {
        connect: async (handlers) => {
          await this.step("stream.connect");
          this.handlers = handlers;
          return { type: "ready" };
        },
        start: (sessionId) => this.step(`stream.start ${sessionId}`, "stream.start"),
        sendAudio: async (pcm) => {
          await this.step("stream.sendAudio");
          this.sentFrames.push(this.pcmSeq.get(pcm) ?? -1);
        },
        stop: (sessionId) => this.step(`stream.stop ${sessionId}`, "stream.stop"),
        close: () => this.step("stream.close"),
      },
      journal: {
        createSession: (input) => this.step(`journal.createSession ${input.sessionId}`, "journal.createSession"),
        appendEvent: async (input) => {
          await this.step(
            `journal.appendEvent ${input.eventType}:${input.revision}`,
            `journal.appendEvent ${input.eventType}`,
          );
          this.events.push(input);
          return { eventSeq: this.events.length, highestLocalSeq: this.events.length };
        },
        finalizeSession: async (sessionId, endedAt, activeElapsedMs) => {
          await this.step("journal.finalizeSession");
          this.finalized.push({ sessionId, endedAt, activeElapsedMs });
        },
        markRecoverable: async (sessionId, reason) => {
          await this.step(`journal.markRecoverable ${reason}`, "journal.markRecoverable");
          this.markedRecoverable.push({ sessionId, reason });
        },
        requestPermanentDeletion: async (sessionId) => {
          await this.step("journal.requestPermanentDeletion");
          return (
            options.deletionStatus?.(sessionId) ?? {
              sessionId,
              state: "deleting",
              syncState: "pending",
              deletionState: "local_deleted_cloud_pending",
            }
          );
        },
      },
      recoveryAudio: {
        start: (sessionId, rate) => this.step(`recoveryAudio.start ${sessionId} ${rate}`, "recoveryAudio.start"),
        accept: async (captured) => {
          await this.step("recoveryAudio.accept");
          this.spooledFrames.push(captured.seq);
        },
        finalize: () => this.step("recoveryAudio.finalize"),
        markRecoverable: () => this.step("recoveryAudio.markRecoverable"),
        purge: () => this.step("recoveryAudio.purge"),
      },
      paste: {
        insert: async (text) => {
          await this.step("paste.insert");
          this.inserted.push(text);
          return options.paste?.(text) ?? { ok: true, reason: null, copied: false };
        },
        copy: async (text) => {
          await this.step("paste.copy");
          this.copied.push(text);
        },
      },
      nativeState: {
        setRecordingActive: async (active) => {
          await this.step(`nativeState.setRecordingActive ${active}`, "nativeState.setRecordingActive");
          this.recordingFlags.push(active);
        },
      },
      history: {
        add: async (record) => {
          await this.step("history.add");
          this.history.push(record);
        },
      },
      transformFinalText: async (text) => {
        await this.step("transformFinalText");
        return options.replace ? options.replace(text) : text;
      },
      processingTimeoutMs: options.processingTimeoutMs,
      automaticPromotionEnabled: options.promotion === true,
      ...(options.promotion
        ? {
            meeting: {
              prepare: (inputSessionId, draftText) =>
                this.step(`meeting.prepare ${inputSessionId} ${draftText}`, "meeting.prepare"),
              promote: async (inputSessionId, elapsedMs) => {
                await this.step(`meeting.promote ${inputSessionId} ${elapsedMs}`, "meeting.promote");
                return { mode: this.promotionMode };
              },
              markRecoverable: (inputSessionId, text, reason) =>
                this.step(`meeting.markRecoverable ${inputSessionId} ${text} ${reason}`, "meeting.markRecoverable"),
            },
          }
        : {}),
      clock: () => this.time,
      createSessionId: () => sessionIds.shift() ?? crypto.randomUUID(),
      createEventId: () => `event-${++this.eventCounter}`,
    };
    this.controller = new DictationController(deps);
    this.controller.setStateListener((state) => this.states.push(state));
  }

  /** Records the call; fails or waits when the test asked for it. `key` names it for fail/hold. */
  private async step(call: string, key: string = call): Promise<void> {
    this.calls.push(call);
    const failure = this.failures.get(key);
    if (failure) {
      this.failures.delete(key);
      throw failure;
    }
    const hold = this.holds.get(key);
    if (hold) {
      this.holds.delete(key);
      hold.markReached();
      await hold.promise;
    }
  }

  /** The next call of the operation fails with the message. */
  failNext(key: string, message: string): void {
    this.failures.set(key, new Error(message));
  }

  /** The next call of the operation waits until released. */
  holdNext(key: string): Hold {
    const hold = makeHold();
    this.holds.set(key, hold);
    return hold;
  }

  get phase(): string {
    return this.controller.getState().phase;
  }

  get phases(): string[] {
    return this.states.map((state) => state.phase);
  }

  /** Toggle and let every step that is not held run. */
  async toggle(): Promise<void> {
    void this.controller.toggle();
    await flush();
  }

  async startRecording(): Promise<void> {
    await this.toggle();
    if (this.phase !== "recording") throw new Error(`expected recording, got ${this.phase}`);
  }

  async emitFrames(...seqs: number[]): Promise<void> {
    for (const seq of seqs) {
      const captured = frame(seq);
      this.pcmSeq.set(captured.pcm, seq);
      this.capture.offer(captured);
    }
    await flush();
  }

  async transcript(revision: number, text: string, durationSec = revision): Promise<void> {
    this.handlers?.onTranscript({ text, revision, durationSec });
    await flush();
  }

  async sendFinal(result: DictationFinal = final()): Promise<void> {
    this.handlers?.onFinal(result);
    await flush();
  }

  async streamError(message: string): Promise<void> {
    this.handlers?.onError(message);
    await flush();
  }

  /** The journal events as "type:revision text". */
  journalLines(): string[] {
    return this.events.map((event) => `${event.eventType}:${event.revision} ${event.text}`);
  }

  /** Calls in order, reduced to the ones that name one of the prefixes. */
  callsOf(...prefixes: string[]): string[] {
    return this.calls.filter((call) => prefixes.some((prefix) => call.startsWith(prefix)));
  }
}
