// The recovery audio spool: every captured frame of a dictation passes
// through here before it is sent to the speech service. Consecutive frames
// are packed into chunks of at most 32,768 bytes, and the chunks are stored in
// the journal one at a time, in frame order. The `accept` call that seals a
// chunk settles only once that chunk is stored, so a caller that awaits each
// frame's acceptance before sending it is never more than one chunk ahead of
// what is on disk.
//
// Errors are plain texts: the spool's own codes, or the journal's error text
// passed on unchanged.

import { bytesToBase64 } from "./base64";
import type { InputJournalClient } from "./client";
import type { AppendRecoveryAudioChunkInput } from "./types";

/** Largest chunk, and largest frame, in bytes. */
export const RECOVERY_AUDIO_MAX_CHUNK_BYTES = 32 * 1024;
/** A sealed chunk not stored within this time fails the spool. */
export const RECOVERY_AUDIO_CHUNK_DEADLINE_MS = 30_000;
const BYTES_PER_SAMPLE = 2;
const BUFFERED_AUDIO_SECONDS = 30;
const MIN_SAMPLE_RATE = 8_000;
const MAX_SAMPLE_RATE = 192_000;

/** Reason given to the journal when the spool marks its session recoverable. */
export const RECOVERY_AUDIO_INTERRUPTED_REASON = "recovery_audio_spool_interrupted";

export const RecoveryAudioErrors = Object.freeze({
  alreadyStarted: "recovery_audio_spool_already_started",
  invalidSession: "invalid_recovery_audio_session",
  notStarted: "recovery_audio_spool_not_started",
  sequenceNotMonotonic: "audio_frame_sequence_not_monotonic",
  invalidFrameLength: "invalid_audio_frame_length",
  frameTooLarge: "recovery_audio_frame_too_large",
  capacityExceeded: "recovery_audio_queue_capacity_exceeded",
  queueTimeout: "recovery_audio_queue_timeout",
  lifecycleInProgress: "recovery_audio_spool_lifecycle_in_progress",
  lifecycleOwnershipLost: "recovery_audio_spool_lifecycle_ownership_lost",
  purgeNotAuthorized: "recovery_audio_purge_not_authorized",
  permanentlyDeleted: "recovery_audio_permanently_deleted",
} as const);

/** One captured frame: 16-bit little-endian mono samples at the session's rate. */
export interface RecoveryAudioFrame {
  /** 1 for the session's first frame, one higher for each next one. */
  readonly seq: number;
  readonly byteLength: number;
  readonly pcm: ArrayBuffer | ArrayBufferView;
}

export interface RecoveryAudioSpoolOptions {
  /** Time in ms for the chunks' `createdAt` and the recoverable mark (default: the system clock). */
  readonly clock?: () => number;
  /** Chunk id of a chunk's first and last frame (default "recovery:<session>:<first>:<last>"). */
  readonly createChunkId?: (firstFrameSeq: number, lastFrameSeq: number) => string;
  /** Called once with the error that failed the spool; its own failures are ignored. */
  readonly onPersistentFailure?: (error: unknown) => void;
}

export interface RecoveryAudioSpool {
  /** Begins a session's audio; frames then count from 1. */
  start(sessionId: string, sampleRate: number): Promise<void>;
  /** Buffers the frame; settles once any chunk it sealed is stored. */
  accept(frame: RecoveryAudioFrame): Promise<void>;
  /** Stores what is left; settles when everything is stored. */
  finalize(): Promise<void>;
  /** Stores what it can, then marks the journal session recoverable. */
  markRecoverable(): Promise<void>;
  /** Drops the audio of a session that was deleted or is fully synchronised. */
  purge(): Promise<void>;
}

type SpoolPhase = "idle" | "active" | "closing" | "closed" | "failed";

type MutablePayload = { -readonly [K in keyof AppendRecoveryAudioChunkInput]: AppendRecoveryAudioChunkInput[K] };

interface SealedChunk {
  readonly firstFrameSeq: number;
  readonly lastFrameSeq: number;
  readonly byteLength: number;
  /** The concatenated samples until they are encoded or dropped. */
  bytes: Uint8Array | null;
  readonly createdAt: number;
  readonly deadlineAt: number;
  readonly completion: Promise<void>;
  readonly resolve: () => void;
  readonly reject: (error: unknown) => void;
  settled: boolean;
  abandoned: boolean;
  payload: MutablePayload | null;
  timer: ReturnType<typeof setTimeout> | null;
}

interface Waiter {
  readonly resolve: () => void;
  readonly reject: (error: unknown) => void;
}

interface LifecycleToken {
  readonly generation: number;
  readonly sessionId: string;
  readonly phaseBefore: SpoolPhase;
}

/** The frame's samples as bytes, or null when `pcm` is no byte buffer. */
function frameBytes(pcm: ArrayBuffer | ArrayBufferView): Uint8Array | null {
  try {
    if (ArrayBuffer.isView(pcm)) return new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
    if (pcm === null || typeof pcm !== "object") return null;
    return new Uint8Array(pcm);
  } catch {
    return null;
  }
}

function isDeletedStatus(status: { readonly deletionState?: unknown }): boolean {
  return status.deletionState === "local_deleted_cloud_pending" || status.deletionState === "deleted";
}

function isSafeStatus(status: {
  readonly deletionState?: unknown;
  readonly state?: unknown;
  readonly syncState?: unknown;
  readonly highestLocalSeq?: unknown;
  readonly highestRemoteAckSeq?: unknown;
}): boolean {
  return (
    status.deletionState === "retained" &&
    status.state === "completed" &&
    status.syncState === "safe" &&
    status.highestLocalSeq === status.highestRemoteAckSeq
  );
}

class Spool implements RecoveryAudioSpool {
  readonly #journal: InputJournalClient;
  readonly #clock: () => number;
  readonly #createChunkId: ((firstFrameSeq: number, lastFrameSeq: number) => string) | undefined;
  readonly #onPersistentFailure: ((error: unknown) => void) | undefined;

  #sessionId = "";
  #sampleRate = 0;
  #phase: SpoolPhase = "idle";
  #lastFrameSeq = 0;
  // Frames not yet in a chunk, copied one after another into one buffer.
  readonly #pending = new Uint8Array(RECOVERY_AUDIO_MAX_CHUNK_BYTES);
  #pendingBytes = 0;
  #pendingFirstSeq = 0;
  #pendingLastSeq = 0;
  // Pending, queued and in-flight bytes together.
  #bufferedBytes = 0;
  #failure: { readonly error: unknown } | null = null;
  #inFlight: SealedChunk | null = null;
  readonly #queue: SealedChunk[] = [];
  readonly #idleWaiters: Waiter[] = [];
  #generation = 0;
  #lifecycle: LifecycleToken | null = null;

  constructor(journal: InputJournalClient, options: RecoveryAudioSpoolOptions) {
    this.#journal = journal;
    this.#clock = options.clock ?? Date.now;
    this.#createChunkId = options.createChunkId;
    this.#onPersistentFailure = options.onPersistentFailure;
  }

  async start(sessionId: string, sampleRate: number): Promise<void> {
    if (
      this.#phase === "active" ||
      this.#phase === "closing" ||
      this.#phase === "failed" ||
      this.#lifecycle !== null ||
      this.#inFlight !== null ||
      this.#queue.length > 0 ||
      this.#pendingBytes > 0
    ) {
      throw RecoveryAudioErrors.alreadyStarted;
    }
    if (
      typeof sessionId !== "string" ||
      sessionId === "" ||
      !Number.isInteger(sampleRate) ||
      sampleRate < MIN_SAMPLE_RATE ||
      sampleRate > MAX_SAMPLE_RATE
    ) {
      throw RecoveryAudioErrors.invalidSession;
    }
    this.#sessionId = sessionId;
    this.#sampleRate = sampleRate;
    this.#generation += 1;
    this.#phase = "active";
    this.#lastFrameSeq = 0;
    this.#pendingBytes = 0;
    this.#bufferedBytes = 0;
    this.#failure = null;
  }

  async accept(frame: RecoveryAudioFrame): Promise<void> {
    if (this.#phase !== "active") throw this.#failure !== null ? this.#failure.error : RecoveryAudioErrors.notStarted;
    if (!Number.isSafeInteger(frame.seq) || frame.seq !== this.#lastFrameSeq + 1) {
      throw RecoveryAudioErrors.sequenceNotMonotonic;
    }
    const bytes = frameBytes(frame.pcm);
    const length = frame.byteLength;
    if (bytes === null || !Number.isInteger(length) || length !== bytes.byteLength || length <= 0) {
      throw RecoveryAudioErrors.invalidFrameLength;
    }
    if (length > RECOVERY_AUDIO_MAX_CHUNK_BYTES) throw RecoveryAudioErrors.frameTooLarge;
    if (this.#bufferedBytes + length > this.#sampleRate * BYTES_PER_SAMPLE * BUFFERED_AUDIO_SECONDS) {
      this.#fail(RecoveryAudioErrors.capacityExceeded);
      throw RecoveryAudioErrors.capacityExceeded;
    }

    let sealed: SealedChunk | null = null;
    if (this.#pendingBytes + length > RECOVERY_AUDIO_MAX_CHUNK_BYTES) sealed = this.#seal();
    // Sealing may have failed the spool (a chunk past its deadline); the
    // frame then has nowhere to go.
    if (this.#phase !== "active") throw this.#failure !== null ? this.#failure.error : RecoveryAudioErrors.notStarted;
    if (this.#pendingBytes === 0) this.#pendingFirstSeq = frame.seq;
    this.#pending.set(bytes, this.#pendingBytes);
    this.#pendingBytes += length;
    this.#pendingLastSeq = frame.seq;
    this.#bufferedBytes += length;
    this.#lastFrameSeq = frame.seq;
    if (this.#pendingBytes === RECOVERY_AUDIO_MAX_CHUNK_BYTES) sealed = this.#seal();

    if (sealed !== null) await sealed.completion;
  }

  async finalize(): Promise<void> {
    if (this.#sessionId === "" || this.#phase === "closed") return;
    this.#refuseWhileBusy();
    if (this.#phase !== "active") {
      throw this.#failure !== null ? this.#failure.error : RecoveryAudioErrors.lifecycleInProgress;
    }
    await this.#underToken(async (token) => {
      this.#phase = "closing";
      try {
        await this.#drain();
      } catch (error) {
        this.#phase = "failed";
        throw error;
      }
      this.#checkToken(token);
      this.#phase = "closed";
    });
  }

  async markRecoverable(): Promise<void> {
    if (this.#sessionId === "") return;
    this.#refuseWhileBusy();
    await this.#underToken(async (token) => {
      let kept: { readonly error: unknown } | null = null;
      if (token.phaseBefore === "active") {
        this.#phase = "closing";
        try {
          await this.#drain();
        } catch (error) {
          kept = { error };
        }
        this.#checkToken(token);
      } else if (token.phaseBefore === "failed") {
        kept = this.#failure;
      }
      await this.#restoringOnError(token, () =>
        this.#journal.markRecoverable(token.sessionId, RECOVERY_AUDIO_INTERRUPTED_REASON, this.#clock()),
      );
      this.#checkToken(token);
      this.#phase = "closed";
      if (kept !== null) throw kept.error;
    });
  }

  async purge(): Promise<void> {
    if (this.#sessionId === "") return;
    this.#refuseWhileBusy();
    await this.#underToken(async (token) => {
      this.#phase = "closing";
      const status = await this.#restoringOnError(token, () => this.#journal.getStatus(token.sessionId));
      this.#checkToken(token);
      if (isDeletedStatus(status)) {
        this.#discard(RecoveryAudioErrors.permanentlyDeleted, true);
        this.#phase = "closed";
        return;
      }
      if (!isSafeStatus(status)) this.#restoreAndThrow(token, RecoveryAudioErrors.purgeNotAuthorized);
      if (this.#failure !== null) this.#restoreAndThrow(token, this.#failure.error);
      await this.#restoringOnError(token, () => this.#drain());
      this.#checkToken(token);
      const again = await this.#restoringOnError(token, () => this.#journal.getStatus(token.sessionId));
      this.#checkToken(token);
      if (!isSafeStatus(again)) this.#restoreAndThrow(token, RecoveryAudioErrors.purgeNotAuthorized);
      this.#phase = "closed";
    });
  }

  // --- lifecycle token ---

  /** At most one lifecycle operation at a time, and none while closing. */
  #refuseWhileBusy(): void {
    if (this.#lifecycle !== null || this.#phase === "closing") throw RecoveryAudioErrors.lifecycleInProgress;
  }

  /** Runs a lifecycle operation under a new token, released however the operation ends. */
  async #underToken(operation: (token: LifecycleToken) => Promise<void>): Promise<void> {
    const token: LifecycleToken = {
      generation: this.#generation,
      sessionId: this.#sessionId,
      phaseBefore: this.#phase,
    };
    this.#lifecycle = token;
    try {
      await operation(token);
    } finally {
      this.#release(token);
    }
  }

  #checkToken(token: LifecycleToken): void {
    if (this.#lifecycle !== token || token.generation !== this.#generation || token.sessionId !== this.#sessionId) {
      throw RecoveryAudioErrors.lifecycleOwnershipLost;
    }
  }

  #release(token: LifecycleToken): void {
    if (this.#lifecycle === token) this.#lifecycle = null;
  }

  /** Back to "failed" when a failure is stored, else to the phase before the operation. */
  #restoreAndThrow(token: LifecycleToken, error: unknown): never {
    this.#phase = this.#failure !== null ? "failed" : token.phaseBefore;
    throw error;
  }

  async #restoringOnError<T>(token: LifecycleToken, step: () => Promise<T>): Promise<T> {
    try {
      return await step();
    } catch (error) {
      return this.#restoreAndThrow(token, error);
    }
  }

  // --- chunks ---

  /** Packs the pending frames into a chunk and queues it; null when nothing is pending. */
  #seal(): SealedChunk | null {
    if (this.#pendingBytes === 0) return null;
    const length = this.#pendingBytes;
    const bytes = this.#pending.slice(0, length);
    this.#pending.fill(0, 0, length);
    this.#pendingBytes = 0;
    let resolve!: () => void;
    let reject!: (error: unknown) => void;
    const completion = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    // Not every chunk has someone waiting on it (a drain waits for the spool
    // as a whole); its rejection must not count as unhandled.
    completion.catch(() => {});
    const chunk: SealedChunk = {
      firstFrameSeq: this.#pendingFirstSeq,
      lastFrameSeq: this.#pendingLastSeq,
      byteLength: length,
      bytes,
      createdAt: this.#clock(),
      deadlineAt: Date.now() + RECOVERY_AUDIO_CHUNK_DEADLINE_MS,
      completion,
      resolve,
      reject,
      settled: false,
      abandoned: false,
      payload: null,
      timer: null,
    };
    this.#queue.push(chunk);
    this.#runSender();
    return chunk;
  }

  #runSender(): void {
    if (this.#inFlight !== null || this.#failure !== null) return;
    const chunk = this.#queue.shift();
    if (chunk === undefined) {
      this.#wakeIdleWaiters();
      return;
    }
    if (Date.now() >= chunk.deadlineAt) {
      this.#dropChunk(chunk, RecoveryAudioErrors.queueTimeout);
      this.#fail(RecoveryAudioErrors.queueTimeout);
      return;
    }
    this.#send(chunk);
  }

  #send(chunk: SealedChunk): void {
    this.#inFlight = chunk;
    let call: Promise<void>;
    try {
      const bytes = chunk.bytes ?? new Uint8Array(0);
      const payload: MutablePayload = {
        chunkId: this.#createChunkId
          ? this.#createChunkId(chunk.firstFrameSeq, chunk.lastFrameSeq)
          : `recovery:${this.#sessionId}:${chunk.firstFrameSeq}:${chunk.lastFrameSeq}`,
        sessionId: this.#sessionId,
        firstFrameSeq: chunk.firstFrameSeq,
        lastFrameSeq: chunk.lastFrameSeq,
        sampleRate: this.#sampleRate,
        pcmBase64: bytesToBase64(bytes),
        createdAt: chunk.createdAt,
      };
      bytes.fill(0);
      chunk.bytes = null;
      chunk.payload = payload;
      chunk.timer = setTimeout(
        () => this.#fail(RecoveryAudioErrors.queueTimeout),
        Math.max(0, chunk.deadlineAt - Date.now()),
      );
      call = this.#journal.appendAudioChunk(payload);
    } catch (error) {
      call = Promise.reject(error);
    }
    call.then(
      () => this.#completed(chunk, null),
      (error: unknown) => this.#completed(chunk, { error }),
    );
  }

  #completed(chunk: SealedChunk, failure: { readonly error: unknown } | null): void {
    if (chunk.timer !== null) clearTimeout(chunk.timer);
    chunk.timer = null;
    chunk.bytes?.fill(0);
    chunk.bytes = null;
    this.#bufferedBytes -= chunk.byteLength;
    if (this.#inFlight === chunk) this.#inFlight = null;
    chunk.payload = null;
    // An abandoned chunk was already rejected when the spool failed or
    // purged; its late answer changes nothing.
    if (!chunk.abandoned) {
      if (failure === null) {
        this.#settle(chunk, null);
      } else {
        this.#settle(chunk, failure);
        this.#fail(failure.error);
      }
    }
    if (this.#failure === null) this.#runSender();
  }

  #settle(chunk: SealedChunk, failure: { readonly error: unknown } | null): void {
    if (chunk.settled) return;
    chunk.settled = true;
    if (failure === null) chunk.resolve();
    else chunk.reject(failure.error);
  }

  /** Drops a chunk that never went in flight: its bytes are zeroed and it is rejected. */
  #dropChunk(chunk: SealedChunk, error: unknown): void {
    chunk.bytes?.fill(0);
    chunk.bytes = null;
    this.#bufferedBytes -= chunk.byteLength;
    this.#settle(chunk, { error });
  }

  // --- failure, discarding and draining ---

  #fail(error: unknown): void {
    if (this.#failure !== null) return;
    this.#failure = { error };
    this.#phase = "failed";
    this.#discard(error, false);
    try {
      const answer: unknown = this.#onPersistentFailure?.(error);
      if (answer instanceof Promise) answer.catch(() => {});
    } catch {
      // The failure is already stored; the callback's own trouble changes nothing.
    }
  }

  /**
   * Drops every pending frame and queued chunk, abandons the chunk in flight
   * and rejects the idle waiters, all with `error`. After a permanent
   * deletion the in-flight payload's samples are emptied too.
   */
  #discard(error: unknown, emptyInFlightPayload: boolean): void {
    if (this.#pendingBytes > 0) {
      this.#pending.fill(0, 0, this.#pendingBytes);
      this.#bufferedBytes -= this.#pendingBytes;
      this.#pendingBytes = 0;
    }
    for (const chunk of this.#queue.splice(0)) this.#dropChunk(chunk, error);
    const inFlight = this.#inFlight;
    if (inFlight !== null && !inFlight.abandoned) {
      inFlight.abandoned = true;
      if (inFlight.timer !== null) clearTimeout(inFlight.timer);
      inFlight.timer = null;
      if (emptyInFlightPayload && inFlight.payload !== null) inFlight.payload.pcmBase64 = "";
      this.#settle(inFlight, { error });
    }
    for (const waiter of this.#idleWaiters.splice(0)) waiter.reject(error);
  }

  #storedFailure(): { readonly error: unknown } | null {
    return this.#failure;
  }

  #isIdle(): boolean {
    return this.#pendingBytes === 0 && this.#queue.length === 0 && this.#inFlight === null;
  }

  #wakeIdleWaiters(): void {
    if (!this.#isIdle()) return;
    for (const waiter of this.#idleWaiters.splice(0)) waiter.resolve();
  }

  /** Seals what is pending and waits until everything is stored. */
  #drain(): Promise<void> {
    if (this.#failure !== null) return Promise.reject(this.#failure.error);
    this.#seal();
    // Sealing runs the sender, which fails the spool when the oldest chunk
    // is already past its deadline.
    const failure = this.#storedFailure();
    if (failure !== null) return Promise.reject(failure.error);
    if (this.#isIdle()) return Promise.resolve();
    return new Promise((resolve, reject) => this.#idleWaiters.push({ resolve, reject }));
  }
}

/** A spool over `journal`; one spool serves every dictation of the runtime, one session at a time. */
export function RecoveryAudioSpool(
  journal: InputJournalClient,
  options: RecoveryAudioSpoolOptions = {},
): RecoveryAudioSpool {
  return new Spool(journal, options);
}
