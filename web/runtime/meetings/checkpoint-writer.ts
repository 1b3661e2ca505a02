// The checkpoint writer: keeps the newest checkpoint of each segment and
// writes it to the meeting store, at once for stable text and after a quiet
// interval for draft text. While the store fails it keeps the checkpoint and
// retries on a timer; a failure that lasts is reported once until a write
// succeeds again. Writes run in passes, one after another on a serial chain.

import type {
  CheckpointFlushReason,
  CheckpointWriterOptions,
  CheckpointWriterPort,
  MeetingCheckpointInput,
  MeetingStatus,
} from "./types";

export const CHECKPOINT_NOT_APPLIED = "meeting_checkpoint_not_applied";

/** The meeting controller's intervals: drafts every 5 s, retries every 1 s, a failure lasting 15 s is reported. */
export const MEETING_CHECKPOINT_TIMING = Object.freeze({
  draftIntervalMs: 5_000,
  retryIntervalMs: 1_000,
  persistentFailureMs: 15_000,
});

interface PassOptions {
  readonly retry: boolean;
  readonly allowedWhenClosed: boolean;
  readonly replaceRetryTimer: boolean;
  readonly propagate: boolean;
  readonly sessionStatus?: MeetingStatus;
  readonly keys?: readonly string[];
}

/** A started timer; the object itself tells whether it is still the pending one. */
interface Timer {
  readonly handle: unknown;
}

function checkpointKey(checkpoint: MeetingCheckpointInput): string {
  return `${checkpoint.meetingId}\u0000${checkpoint.segmentId}`;
}

export class CheckpointWriter implements CheckpointWriterPort {
  readonly #options: CheckpointWriterOptions;
  readonly #pending = new Map<string, MeetingCheckpointInput>();
  readonly #draftTimers = new Map<string, Timer>();
  #retryTimer: Timer | null = null;
  #firstFailureAt: number | null = null;
  #failureReported = false;
  #closed = false;
  #sealing = false;
  #sealPromise: Promise<void> | null = null;
  #disposePromise: Promise<void> | null = null;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(options: CheckpointWriterOptions) {
    this.#options = options;
  }

  get isClosed(): boolean {
    return this.#closed;
  }

  /** Number of segments whose newest checkpoint is not written yet. */
  get pendingCount(): number {
    return this.#pending.size;
  }

  queueDraft(checkpoint: MeetingCheckpointInput): void {
    if (this.#closed || this.#sealing) return;
    const key = checkpointKey(checkpoint);
    if (!this.#retain(key, checkpoint) || this.#draftTimers.has(key) || this.#retryTimer) return;
    const timer: Timer = {
      handle: this.#options.clock.setTimeout(() => {
        if (this.#draftTimers.get(key) !== timer) return;
        this.#draftTimers.delete(key);
        if (this.#closed) return;
        void this.#pass({
          retry: true,
          allowedWhenClosed: false,
          replaceRetryTimer: false,
          propagate: false,
          keys: [key],
        });
      }, this.#options.draftIntervalMs),
    };
    this.#draftTimers.set(key, timer);
  }

  writeStable(checkpoint: MeetingCheckpointInput): void {
    if (this.#closed || this.#sealing) return;
    const key = checkpointKey(checkpoint);
    if (!this.#retain(key, checkpoint)) return;
    this.#cancelDraftTimer(key);
    if (this.#retryTimer) return;
    void this.#pass({ retry: true, allowedWhenClosed: false, replaceRetryTimer: false, propagate: false, keys: [key] });
  }

  flush(_reason: CheckpointFlushReason, sessionStatus?: MeetingStatus): Promise<void> {
    if (this.#closed) return this.#sealPromise ?? this.#disposePromise ?? Promise.resolve();
    if (this.#sealPromise) return this.#sealPromise;
    this.#cancelTimers();
    return this.#pass({
      retry: !this.#sealing,
      allowedWhenClosed: false,
      replaceRetryTimer: true,
      propagate: true,
      sessionStatus,
    });
  }

  seal(sessionStatus?: MeetingStatus): Promise<void> {
    if (this.#closed) return this.#sealPromise ?? this.#disposePromise ?? Promise.resolve();
    if (this.#sealPromise) return this.#sealPromise;
    if (this.#disposePromise) return this.#disposePromise;
    this.#sealing = true;
    this.#cancelTimers();
    const sealing = this.#pass({
      retry: false,
      allowedWhenClosed: true,
      replaceRetryTimer: true,
      propagate: true,
      sessionStatus,
    }).then(
      () => {
        this.#closed = true;
        this.#cancelTimers();
        this.#pending.clear();
      },
      (error: unknown) => {
        // A later seal tries again; the writer stays sealing meanwhile.
        if (this.#sealPromise === sealing) this.#sealPromise = null;
        this.#cancelTimers();
        throw error;
      },
    );
    this.#sealPromise = sealing;
    return sealing;
  }

  drainForRecovery(sessionStatus?: MeetingStatus): Promise<void> {
    if (this.#closed) return this.#sealPromise ?? this.#disposePromise ?? Promise.resolve();
    this.#cancelTimers();
    return this.#pass({
      retry: false,
      allowedWhenClosed: false,
      replaceRetryTimer: true,
      propagate: true,
      sessionStatus,
    });
  }

  dispose(): Promise<void> {
    if (this.#disposePromise) return this.#disposePromise;
    this.#closed = true;
    this.#cancelTimers();
    this.#disposePromise = this.#pass({
      retry: false,
      allowedWhenClosed: true,
      replaceRetryTimer: true,
      propagate: false,
    }).then(() => {
      this.#cancelTimers();
      this.#pending.clear();
    });
    return this.#disposePromise;
  }

  /** Keeps the checkpoint unless a newer revision of the same segment is pending; an equal revision replaces. */
  #retain(key: string, checkpoint: MeetingCheckpointInput): boolean {
    const pending = this.#pending.get(key);
    if (pending && pending.transcriptRevision > checkpoint.transcriptRevision) return false;
    this.#pending.set(key, checkpoint);
    return true;
  }

  #pass(options: PassOptions): Promise<void> {
    const run = this.#chain.then(() => this.#runPass(options));
    this.#chain = run.catch(() => undefined);
    return run;
  }

  async #runPass(options: PassOptions): Promise<void> {
    if (this.#closed && !options.allowedWhenClosed) return;
    if (this.#retryTimer) {
      if (!options.replaceRetryTimer) return;
      this.#cancelRetryTimer();
    }
    const keys = options.keys ?? [...this.#pending.keys()];
    for (const key of keys) {
      if (this.#closed && !options.allowedWhenClosed) return;
      const pending = this.#pending.get(key);
      if (!pending) continue;
      const written: MeetingCheckpointInput = {
        ...pending,
        sessionStatus: options.sessionStatus ?? pending.sessionStatus,
        checkpointAt: this.#options.clock.now(),
      };
      try {
        const result = await this.#options.store.checkpoint(written);
        if (!result.applied && !(result.transcriptRevision > written.transcriptRevision)) {
          throw new Error(CHECKPOINT_NOT_APPLIED);
        }
      } catch (error) {
        this.#recordFailure(error, options.retry);
        if (options.propagate) throw error;
        return;
      }
      this.#firstFailureAt = null;
      this.#failureReported = false;
      this.#cancelRetryTimer();
      if (this.#pending.get(key) === pending) {
        this.#pending.delete(key);
        this.#cancelDraftTimer(key);
      }
    }
  }

  #recordFailure(error: unknown, retry: boolean): void {
    if (this.#closed) return;
    const now = this.#options.clock.now();
    this.#firstFailureAt ??= now;
    if (!this.#failureReported && now - this.#firstFailureAt >= this.#options.persistentFailureMs) {
      this.#failureReported = true;
      try {
        const answer: unknown = this.#options.onPersistentFailure(error);
        if (answer instanceof Promise) answer.catch(() => undefined);
      } catch {
        // The report is the caller's business; the writer goes on retrying.
      }
    }
    if (retry && !this.#retryTimer) {
      const timer: Timer = {
        handle: this.#options.clock.setTimeout(() => {
          if (this.#retryTimer !== timer) return;
          this.#retryTimer = null;
          void this.#pass({ retry: true, allowedWhenClosed: false, replaceRetryTimer: false, propagate: false });
        }, this.#options.retryIntervalMs),
      };
      this.#retryTimer = timer;
    }
  }

  #cancelDraftTimer(key: string): void {
    const timer = this.#draftTimers.get(key);
    if (!timer) return;
    this.#draftTimers.delete(key);
    this.#options.clock.clearTimeout(timer.handle);
  }

  #cancelRetryTimer(): void {
    if (!this.#retryTimer) return;
    this.#options.clock.clearTimeout(this.#retryTimer.handle);
    this.#retryTimer = null;
  }

  #cancelTimers(): void {
    for (const key of [...this.#draftTimers.keys()]) this.#cancelDraftTimer(key);
    this.#cancelRetryTimer();
  }
}
