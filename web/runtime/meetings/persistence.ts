// Transcript persistence of the meeting controller: every meeting transcript
// message of the speech service is appended to the encrypted input journal
// exactly once, and only then checkpointed into the meeting store through the
// checkpoint writer. Writes run one after another on one queue. A message
// whose journaling or checkpoint fails is kept as a failure record and tried
// again by the next drain with the same journal event id, so the journal
// never holds two events for one revision of one segment.

import type { MeetingSegmentTranscriptEvent } from "../stream/events";
import type {
  MeetingJournalEvent,
  MeetingSegmentRecord,
  MeetingStatus,
  MeetingTranscriptMessage,
  MeetingTranscriptPersistenceOptions,
  MeetingTranscriptSession,
} from "./types";

export const MeetingPersistenceErrors = Object.freeze({
  inputSessionMissing: "meeting_input_session_missing",
  eventConflict: "meeting_transcript_event_conflict",
});

/** A transcript message as it is persisted: a final one has no draft text and is definite. */
export type PersistedTranscript = Omit<MeetingSegmentTranscriptEvent, "type"> & {
  readonly type: MeetingTranscriptMessage["type"];
};

/** A transcript whose persistence failed, kept until a drain writes it. */
export interface TranscriptFailureRecord {
  error: unknown;
  readonly key: string;
  readonly revision: number;
  readonly signature: string;
  readonly event: PersistedTranscript;
  readonly immediate: boolean;
  readonly final: boolean;
  journalEvent?: MeetingJournalEvent;
  eventId?: string;
  journalPersisted: boolean;
  /** The controller's stop attempt when the record was made. */
  readonly stopAttempt: number;
}

/** The journal idempotency record of one key. */
interface JournalEventRecord {
  readonly eventId: string;
  readonly signature: string;
  readonly revision: number;
  persisted: boolean;
}

/** Statuses that a transcript checkpoint carries as they are; any other is stored as recording. */
const CARRIED_SESSION_STATUSES = new Set<MeetingStatus>(["reconnecting", "finalizing", "paused", "recoverable"]);

export function onlineTranscriptKey(event: PersistedTranscript): string {
  return `online:${event.meetingId}:${event.segmentIndex}:${event.type}`;
}

export function onlineTranscriptSignature(event: PersistedTranscript, final: boolean): string {
  return JSON.stringify([
    event.segmentId,
    event.stableText,
    event.draftText,
    event.startOffsetMs,
    event.endOffsetMs,
    event.isDefinite,
    final,
  ]);
}

/** The key and signature of the local meeting transcript (one key for the whole meeting). */
export const LOCAL_TRANSCRIPT_KEY = "local:transcript_revision";
export function localTranscriptSignature(text: string, endOffsetMs: number): string {
  return JSON.stringify([text, endOffsetMs]);
}

/** The persisted form of a stream message: final messages lose their draft text and are definite. */
export function persistedTranscriptOf(message: MeetingTranscriptMessage): PersistedTranscript {
  const base = {
    type: message.type,
    meetingId: message.meetingId,
    segmentId: message.segmentId,
    segmentIndex: message.segmentIndex,
    stableText: message.stableText,
    revision: message.revision,
    startOffsetMs: message.startOffsetMs,
    endOffsetMs: message.endOffsetMs,
  };
  if (message.type === "meeting_segment_final") return { ...base, draftText: "", isDefinite: true };
  return { ...base, draftText: message.draftText, isDefinite: message.isDefinite };
}

/** Lets writes chained by the promise jobs that are already due get onto the queue. */
function yieldOnce(): Promise<void> {
  return Promise.resolve();
}

export class MeetingTranscriptPersistence {
  readonly #journal: MeetingTranscriptPersistenceOptions["journal"];
  readonly #session: MeetingTranscriptSession;
  readonly #pauseForStorageFailure: () => void;
  readonly #now: () => number;
  readonly #createEventId: () => string;
  #queue: Promise<unknown> = Promise.resolve();
  #generation = 0;
  #failures: TranscriptFailureRecord[] = [];
  readonly #journalEvents = new Map<string, JournalEventRecord>();
  #recoveryDraining = false;

  constructor(options: MeetingTranscriptPersistenceOptions) {
    this.#journal = options.journal;
    this.#session = options.session;
    this.#pauseForStorageFailure = options.pauseForStorageFailure;
    this.#now = () => options.clock.now();
    this.#createEventId = options.createEventId ?? (() => crypto.randomUUID());
  }

  /** Number of journal idempotency records. */
  get idempotencyRecordCount(): number {
    return this.#journalEvents.size;
  }

  /** The transcripts whose persistence failed, oldest first (copies). */
  get failureRecords(): readonly TranscriptFailureRecord[] {
    return this.#failures.map((record) => ({ ...record }));
  }

  /** Set while persistence is drained for a recovery. */
  get isRecoveryDraining(): boolean {
    return this.#recoveryDraining;
  }

  /** Counts every enqueued write. */
  get generation(): number {
    return this.#generation;
  }

  /**
   * Chains a write behind the earlier ones; refused silently (resolved) while
   * the controller is disposing. The promise rejects with the write's
   * failure; a failed write does not hold up the next.
   */
  enqueue(write: () => Promise<void>): Promise<void> {
    if (this.#session.disposeRequested) return Promise.resolve();
    this.#generation += 1;
    const run = this.#queue.then(write, write);
    this.#queue = run.catch(() => undefined);
    return run;
  }

  /**
   * Queues a stream message: a transcript is written at once when it is
   * definite and as a draft otherwise; a final one is written at once.
   */
  enqueueMessage(message: MeetingTranscriptMessage): Promise<void> {
    const event = persistedTranscriptOf(message);
    const final = message.type === "meeting_segment_final";
    return this.enqueue(() => this.writeTranscript(event, final || event.isDefinite, final));
  }

  /** Resolves once the queue has stopped growing and every queued write has settled. */
  async whenIdle(): Promise<void> {
    let generation: number;
    do {
      generation = this.#generation;
      await this.#queue;
    } while (generation !== this.#generation);
  }

  async writeTranscript(
    event: PersistedTranscript,
    immediate: boolean,
    final = false,
    retryRecord?: TranscriptFailureRecord,
  ): Promise<void> {
    const key = onlineTranscriptKey(event);
    const signature = onlineTranscriptSignature(event, final);
    const retry =
      retryRecord ??
      this.#failures.find(
        (record) => record.key === key && record.revision === event.revision && record.signature === signature,
      );
    const segmentAt = (): MeetingSegmentRecord | undefined =>
      this.#session.detail?.segments.find((segment) => segment.segmentIndex === event.segmentIndex);

    const stored = segmentAt();
    if (!retry && stored) {
      if (stored.transcriptRevision > event.revision) return;
      if (
        stored.status === "final" &&
        event.type === "meeting_segment_transcript" &&
        event.revision <= stored.transcriptRevision
      ) {
        return;
      }
    }

    let journalEvent = retry?.journalEvent;
    let journalPersisted = retry?.journalPersisted ?? false;
    try {
      journalEvent ??= this.#journalEventOf(event);
      if (retry?.eventId !== undefined && !retry.journalPersisted) {
        await this.#journal.appendEvent({ ...journalEvent, eventId: retry.eventId });
        const record = this.#journalEvents.get(key);
        if (record?.eventId === retry.eventId) record.persisted = true;
        journalPersisted = true;
      } else {
        const appended = await this.appendJournalEventOnce(key, signature, journalEvent);
        journalPersisted = true;
        if (!appended && !retry) return;
      }

      const current = segmentAt();
      if (retry && current && current.transcriptRevision > event.revision) {
        this.#dropFailure(retry);
        return;
      }

      const detail = this.#session.detail;
      const status = this.#session.status;
      const checkpoint = {
        meetingId: event.meetingId,
        segmentId: current?.id ?? event.segmentId,
        segmentIndex: event.segmentIndex,
        startedAt: current?.startedAt ?? (detail?.session.startedAt ?? this.#now()) + event.startOffsetMs,
        stableText: event.stableText,
        draftText: event.draftText,
        transcriptRevision: event.revision,
        status: final ? ("final" as const) : ("draft" as const),
        sessionStatus: status && CARRIED_SESSION_STATUSES.has(status) ? status : ("recording" as const),
        startOffsetMs: event.startOffsetMs,
        endOffsetMs: event.endOffsetMs,
        durationSec: event.endOffsetMs / 1000,
        checkpointAt: this.#now(),
      };
      if (current) {
        this.#session.updateSegment({
          ...current,
          stableText: checkpoint.stableText,
          draftText: checkpoint.draftText,
          transcriptRevision: checkpoint.transcriptRevision,
          status: checkpoint.status,
          endOffsetMs: checkpoint.endOffsetMs,
        });
      }
      const writer = this.#session.checkpointWriter;
      if (immediate) writer.writeStable(checkpoint);
      else writer.queueDraft(checkpoint);
      void this.#session.publishQuietly();
      if (retry) this.#dropFailure(retry);
    } catch (error) {
      this.#recordFailure(error, {
        key,
        signature,
        event,
        immediate,
        final,
        journalEvent,
        journalPersisted,
        retry,
      });
      if (!this.#session.stopping && !this.#recoveryDraining && this.#session.status !== "finalizing") {
        this.#pauseForStorageFailure();
      }
      throw error;
    }
  }

  /**
   * Waits until the queue is quiet, then writes every failure record again in
   * order, stopping at the first one made during the current stop attempt
   * unless `includeCurrent`. Fails with the first remaining record's error.
   */
  async drainOnlineTranscripts(includeCurrent = false): Promise<void> {
    await this.whenIdle();
    const attempt = this.#session.stopAttempt;
    for (const record of [...this.#failures]) {
      if (!includeCurrent && record.stopAttempt === attempt) break;
      if (!this.#failures.includes(record)) continue;
      await this.writeTranscript(record.event, record.immediate, record.final, record);
    }
    const remaining = this.#failures[0];
    if (remaining) throw remaining.error;
  }

  /**
   * Appends a journal event unless this revision of the key is journaled
   * already; true when it was appended now. The same revision with another
   * signature is a conflict.
   */
  async appendJournalEventOnce(key: string, signature: string, event: MeetingJournalEvent): Promise<boolean> {
    let record = this.#journalEvents.get(key);
    if (record) {
      if (event.revision < record.revision) return false;
      if (event.revision === record.revision) {
        if (record.signature !== signature) throw new Error(MeetingPersistenceErrors.eventConflict);
        if (record.persisted) return false;
      } else {
        record = undefined;
      }
    }
    if (!record) {
      record = { eventId: this.#createEventId(), signature, revision: event.revision, persisted: false };
      this.#journalEvents.set(key, record);
    }
    await this.#journal.appendEvent({ ...event, eventId: record.eventId });
    record.persisted = true;
    return true;
  }

  /**
   * Brings persistence to rest before a stored meeting is continued: drains
   * transcripts and checkpoints to a fixed point, renews the checkpoint
   * writer, drains again, and then forgets the queue, the failure records and
   * the idempotency records. A failure leaves everything in place.
   */
  async resetForRecovery(status: MeetingStatus): Promise<void> {
    this.#recoveryDraining = true;
    try {
      await this.#drainToFixedPoint(status, true);
      await this.#session.renewCheckpointWriter();
      await this.#drainToFixedPoint(status, false);
    } finally {
      this.#recoveryDraining = false;
    }
    this.reset();
  }

  /** Forgets the queue, the failure records, the generation and the idempotency records. */
  reset(): void {
    this.#queue = Promise.resolve();
    this.#generation = 0;
    this.#failures = [];
    this.#journalEvents.clear();
  }

  async #drainToFixedPoint(status: MeetingStatus, firstIncludesCurrent: boolean): Promise<void> {
    for (let pass = 0; ; pass += 1) {
      const generation = this.#generation;
      const queue = this.#queue;
      await this.drainOnlineTranscripts(firstIncludesCurrent && pass === 0);
      await this.#session.checkpointWriter.drainForRecovery(status);
      await yieldOnce();
      if (generation === this.#generation && queue === this.#queue && this.#failures.length === 0) return;
    }
  }

  #journalEventOf(event: PersistedTranscript): MeetingJournalEvent {
    const sessionId = this.#session.journalInputSessionId;
    if (!sessionId) throw new Error(MeetingPersistenceErrors.inputSessionMissing);
    return {
      sessionId,
      eventType: event.type,
      revision: event.revision,
      text: event.stableText + event.draftText,
      endOffsetMs: event.endOffsetMs,
      createdAt: this.#now(),
    };
  }

  #recordFailure(
    error: unknown,
    made: {
      key: string;
      signature: string;
      event: PersistedTranscript;
      immediate: boolean;
      final: boolean;
      journalEvent?: MeetingJournalEvent;
      journalPersisted: boolean;
      retry?: TranscriptFailureRecord;
    },
  ): void {
    const idempotent = this.#journalEvents.get(made.key);
    const eventId =
      made.retry?.eventId ?? (idempotent && idempotent.signature === made.signature ? idempotent.eventId : undefined);
    if (made.retry && this.#failures.includes(made.retry)) {
      made.retry.error = error;
      made.retry.journalEvent = made.journalEvent;
      made.retry.eventId = eventId;
      made.retry.journalPersisted = made.journalPersisted;
      return;
    }
    this.#failures.push({
      error,
      key: made.key,
      revision: made.event.revision,
      signature: made.signature,
      event: made.event,
      immediate: made.immediate,
      final: made.final,
      journalEvent: made.journalEvent,
      eventId,
      journalPersisted: made.journalPersisted,
      stopAttempt: this.#session.stopAttempt,
    });
  }

  #dropFailure(record: TranscriptFailureRecord): void {
    this.#failures = this.#failures.filter((candidate) => candidate !== record);
  }
}
