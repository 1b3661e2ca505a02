import { describe, expect, it } from "vitest";
import {
  LOCAL_TRANSCRIPT_KEY,
  localTranscriptSignature,
  MeetingTranscriptPersistence,
  type CheckpointWriterPort,
  type MeetingCheckpointInput,
  type MeetingDetail,
  type MeetingJournalEvent,
  type MeetingSegmentRecord,
  type MeetingStatus,
  type MeetingTranscriptMessage,
  type MeetingTranscriptSession,
} from ".";

const MEETING = "m";
const NOW = 50_000;

function segment(index: number, over: Partial<MeetingSegmentRecord> = {}): MeetingSegmentRecord {
  return {
    id: `${MEETING}-segment-${index}`,
    meetingId: MEETING,
    segmentIndex: index,
    startedAt: 7_000,
    startOffsetMs: 0,
    stableText: "",
    draftText: "",
    transcriptRevision: 0,
    status: "draft",
    createdAt: 1,
    updatedAt: 1,
    ...over,
  };
}

function transcript(over: Partial<Extract<MeetingTranscriptMessage, { type: "meeting_segment_transcript" }>> = {}) {
  return {
    type: "meeting_segment_transcript" as const,
    meetingId: MEETING,
    segmentId: `${MEETING}-segment-0`,
    segmentIndex: 0,
    stableText: "hello",
    draftText: " wor",
    revision: 1,
    isDefinite: false,
    startOffsetMs: 0,
    endOffsetMs: 2_500,
    ...over,
  };
}

function final(over: Partial<Extract<MeetingTranscriptMessage, { type: "meeting_segment_final" }>> = {}) {
  return {
    type: "meeting_segment_final" as const,
    meetingId: MEETING,
    segmentId: `${MEETING}-segment-0`,
    segmentIndex: 0,
    stableText: "hello world",
    revision: 2,
    startOffsetMs: 0,
    endOffsetMs: 3_000,
    ...over,
  };
}

// The controller around transcript persistence: its meeting state, detail,
// journal and checkpoint writer, reduced to what persistence reads and calls.
class Harness {
  status: MeetingStatus | null = "recording";
  detail: MeetingDetail | null = {
    session: {
      id: MEETING,
      title: "t",
      status: "recording",
      startedAt: 5_000,
      durationSec: 0,
      lastCheckpointAt: 0,
      audioCaptureEnabled: false,
      inputSessionId: "input-1",
      createdAt: 1,
      updatedAt: 1,
    },
    segments: [segment(0)],
  };
  inputSession: string | null = "input-1";
  journaled: Array<MeetingJournalEvent & { eventId: string }> = [];
  journalFails = 0;
  stable: MeetingCheckpointInput[] = [];
  drafts: MeetingCheckpointInput[] = [];
  drains: Array<MeetingStatus | undefined> = [];
  drainFails = 0;
  renewals = 0;
  pauses = 0;
  publishes = 0;
  stopping = false;
  attempt = 0;
  disposing = false;
  #ids = 0;

  readonly writer: CheckpointWriterPort = {
    queueDraft: (c) => void this.drafts.push(c),
    writeStable: (c) => void this.stable.push(c),
    flush: async () => {},
    seal: async () => {},
    drainForRecovery: async (status) => {
      this.drains.push(status);
      if (this.drainFails > 0) {
        this.drainFails -= 1;
        throw new Error("database is locked");
      }
    },
    dispose: async () => {},
  };

  readonly persistence = new MeetingTranscriptPersistence({
    journal: {
      appendEvent: async (event) => {
        if (this.journalFails > 0) {
          this.journalFails -= 1;
          throw new Error("journal_keychain_unavailable");
        }
        this.journaled.push(event);
      },
    },
    clock: { now: () => NOW },
    createEventId: () => `event-${++this.#ids}`,
    session: this.#session(),
    pauseForStorageFailure: () => void (this.pauses += 1),
  });

  // The controller's session as persistence reads it, over the fields above.
  #session(): MeetingTranscriptSession {
    const h = this;
    return {
      get status() {
        return h.status;
      },
      get detail() {
        return h.detail;
      },
      updateSegment: (s) => {
        if (h.detail)
          h.detail = {
            ...h.detail,
            segments: h.detail.segments.map((old) => (old.segmentIndex === s.segmentIndex ? s : old)),
          };
      },
      get journalInputSessionId() {
        return h.inputSession;
      },
      get checkpointWriter() {
        return h.writer;
      },
      renewCheckpointWriter: async () => void (h.renewals += 1),
      get stopAttempt() {
        return h.attempt;
      },
      get stopping() {
        return h.stopping;
      },
      get disposeRequested() {
        return h.disposing;
      },
      publishQuietly: async () => void (h.publishes += 1),
    };
  }

  send(message: MeetingTranscriptMessage): Promise<void> {
    return this.persistence.enqueueMessage(message).catch(() => undefined);
  }

  checkpoints(): MeetingCheckpointInput[] {
    return [...this.stable, ...this.drafts];
  }
}

describe("meeting transcript persistence", () => {
  it("journals a transcript, then checkpoints it and keeps the segment's text in memory", async () => {
    const h = new Harness();
    await h.send(transcript());
    expect(h.journaled).toEqual([
      {
        sessionId: "input-1",
        eventType: "meeting_segment_transcript",
        revision: 1,
        text: "hello wor",
        endOffsetMs: 2_500,
        createdAt: NOW,
        eventId: "event-1",
      },
    ]);
    expect(h.stable).toEqual([]);
    expect(h.drafts).toEqual([
      {
        meetingId: MEETING,
        segmentId: `${MEETING}-segment-0`,
        segmentIndex: 0,
        startedAt: 7_000,
        stableText: "hello",
        draftText: " wor",
        transcriptRevision: 1,
        status: "draft",
        sessionStatus: "recording",
        startOffsetMs: 0,
        endOffsetMs: 2_500,
        durationSec: 2.5,
        checkpointAt: NOW,
      },
    ]);
    expect(h.detail?.segments[0]).toMatchObject({
      stableText: "hello",
      draftText: " wor",
      transcriptRevision: 1,
      endOffsetMs: 2_500,
    });
    expect(h.publishes).toBe(1);
  });

  it("writes a definite transcript and a final at once; a final has no draft text", async () => {
    const h = new Harness();
    await h.send(transcript({ isDefinite: true }));
    await h.send(final());
    expect(h.drafts).toEqual([]);
    expect(h.stable.map((c) => [c.status, c.stableText, c.draftText, c.transcriptRevision])).toEqual([
      ["draft", "hello", " wor", 1],
      ["final", "hello world", "", 2],
    ]);
    expect(h.journaled.map((e) => [e.eventType, e.text])).toEqual([
      ["meeting_segment_transcript", "hello wor"],
      ["meeting_segment_final", "hello world"],
    ]);
  });

  it.each([
    ["recording", "recording"],
    ["reconnecting", "reconnecting"],
    ["paused", "paused"],
    ["finalizing", "finalizing"],
    ["recoverable", "recoverable"],
    ["meeting_local", "recording"],
    ["promoting", "recording"],
  ] as const)("a checkpoint made while %s carries the session status %s", async (status, carried) => {
    const h = new Harness();
    h.status = status;
    await h.send(transcript());
    expect(h.drafts[0]?.sessionStatus).toBe(carried);
  });

  it("starts a segment unknown to the detail at the session's start plus its offset", async () => {
    const h = new Harness();
    await h.send(transcript({ segmentId: "m-segment-3", segmentIndex: 3, startOffsetMs: 60_000, endOffsetMs: 61_000 }));
    expect(h.drafts[0]).toMatchObject({ segmentId: "m-segment-3", startedAt: 65_000, durationSec: 61 });
    h.detail = null;
    await h.send(transcript({ segmentId: "m-segment-4", segmentIndex: 4, startOffsetMs: 1_000 }));
    expect(h.drafts[1]?.startedAt).toBe(NOW + 1_000);
  });

  it("journals and checkpoints two identical messages once", async () => {
    const h = new Harness();
    await h.send(transcript());
    await h.send(transcript());
    expect(h.journaled).toHaveLength(1);
    expect(h.checkpoints()).toHaveLength(1);
    expect(h.persistence.idempotencyRecordCount).toBe(1);
  });

  it("refuses the same revision with other text and pauses the meeting for the storage failure", async () => {
    const h = new Harness();
    await h.send(transcript());
    await expect(h.persistence.enqueueMessage(transcript({ draftText: " world" }))).rejects.toThrow(
      "meeting_transcript_event_conflict",
    );
    expect(h.pauses).toBe(1);
    expect(h.journaled).toHaveLength(1);
    expect(h.persistence.failureRecords).toHaveLength(1);
  });

  it.each([
    ["an older revision than the stored one", segment(0, { transcriptRevision: 5 }), transcript({ revision: 4 })],
    [
      "a draft not above a final segment",
      segment(0, { transcriptRevision: 5, status: "final" }),
      transcript({ revision: 5 }),
    ],
  ])("ignores %s without journaling it", async (_case, stored, message) => {
    const h = new Harness();
    h.detail = { ...h.detail!, segments: [stored] };
    await h.send(message);
    expect(h.journaled).toEqual([]);
    expect(h.checkpoints()).toEqual([]);
  });

  it("takes a final of the same revision as a final segment", async () => {
    const h = new Harness();
    h.detail = { ...h.detail!, segments: [segment(0, { transcriptRevision: 2, status: "final" })] };
    await h.send(final({ revision: 2 }));
    expect(h.stable).toHaveLength(1);
  });

  it("fails without an input session and keeps the message", async () => {
    const h = new Harness();
    h.inputSession = null;
    await expect(h.persistence.enqueueMessage(transcript())).rejects.toThrow("meeting_input_session_missing");
    expect(h.persistence.failureRecords).toHaveLength(1);
    h.inputSession = "input-1";
    await h.persistence.drainOnlineTranscripts(true);
    expect(h.journaled).toHaveLength(1);
    expect(h.persistence.failureRecords).toEqual([]);
  });

  it("a journal failure followed by a stop: the stop's drain writes the message with its first event id", async () => {
    const h = new Harness();
    h.journalFails = 1;
    await h.send(transcript({ isDefinite: true }));
    expect(h.pauses).toBe(1);
    expect(h.persistence.failureRecords[0]).toMatchObject({
      eventId: "event-1",
      journalPersisted: false,
      stopAttempt: 0,
    });

    h.stopping = true;
    h.attempt = 1;
    await h.persistence.drainOnlineTranscripts();
    expect(h.journaled.map((e) => e.eventId)).toEqual(["event-1"]);
    expect(h.stable).toHaveLength(1);
    expect(h.persistence.failureRecords).toEqual([]);
    // The same message arriving again afterwards is a duplicate.
    await h.send(transcript({ isDefinite: true }));
    expect(h.journaled).toHaveLength(1);
    expect(h.pauses).toBe(1);
  });

  it("a message that fails while stopping or finalising does not pause the meeting", async () => {
    const h = new Harness();
    h.journalFails = 2;
    h.stopping = true;
    await h.send(transcript());
    h.stopping = false;
    h.status = "finalizing";
    await h.send(transcript({ revision: 2 }));
    expect(h.pauses).toBe(0);
    expect(h.persistence.failureRecords).toHaveLength(2);
  });

  it("a drain leaves the records of the current stop attempt unless asked, and fails with the first one left", async () => {
    const h = new Harness();
    h.attempt = 1;
    h.stopping = true;
    h.journalFails = 1;
    await h.send(transcript());
    await expect(h.persistence.drainOnlineTranscripts()).rejects.toThrow("journal_keychain_unavailable");
    expect(h.journaled).toEqual([]);
    await h.persistence.drainOnlineTranscripts(true);
    expect(h.journaled.map((e) => e.eventId)).toEqual(["event-1"]);
  });

  it("a retry whose segment moved on to a newer revision is dropped", async () => {
    const h = new Harness();
    h.journalFails = 1;
    await h.send(transcript({ revision: 1 }));
    await h.send(transcript({ revision: 2, draftText: " world" }));
    expect(h.detail?.segments[0]?.transcriptRevision).toBe(2);
    await h.persistence.drainOnlineTranscripts(true);
    expect(h.persistence.failureRecords).toEqual([]);
    expect(h.drafts.map((c) => c.transcriptRevision)).toEqual([2]);
  });

  it("a failing checkpoint step after a journaled append is retried without journaling twice", async () => {
    const h = new Harness();
    const writeStable = h.writer.writeStable;
    let fail = true;
    h.writer.writeStable = (c) => {
      if (fail) throw new Error("meeting_checkpoint_not_applied");
      writeStable(c);
    };
    await h.send(transcript({ isDefinite: true }));
    expect(h.journaled).toHaveLength(1);
    expect(h.persistence.failureRecords[0]).toMatchObject({ journalPersisted: true, eventId: "event-1" });
    fail = false;
    await h.persistence.drainOnlineTranscripts(true);
    expect(h.journaled).toHaveLength(1);
    expect(h.stable).toHaveLength(1);
  });

  it("refuses new writes while the controller is disposing", async () => {
    const h = new Harness();
    h.disposing = true;
    await h.send(transcript());
    expect(h.persistence.generation).toBe(0);
    expect(h.journaled).toEqual([]);
  });

  it("runs writes one after another and a failed one does not hold up the next", async () => {
    const h = new Harness();
    const order: string[] = [];
    let release!: () => void;
    const first = h.persistence.enqueue(() =>
      new Promise<void>((resolve) => (release = resolve)).then(() => void order.push("first")),
    );
    const second = h.persistence.enqueue(async () => {
      order.push("second");
      throw new Error("boom");
    });
    const third = h.persistence.enqueue(async () => void order.push("third"));
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await first;
    await expect(second).rejects.toThrow("boom");
    await third;
    expect(order).toEqual(["first", "second", "third"]);
    await h.persistence.whenIdle();
    expect(h.persistence.generation).toBe(3);
  });

  describe("appendJournalEventOnce", () => {
    const event = (revision: number): MeetingJournalEvent => ({
      sessionId: "input-1",
      eventType: "meeting_local_transcript",
      revision,
      text: "t",
      createdAt: 1,
    });
    const sig = (text: string) => localTranscriptSignature(text, 100);

    it("appends each revision of a key once, with one event id per revision", async () => {
      const h = new Harness();
      const p = h.persistence;
      await expect(p.appendJournalEventOnce(LOCAL_TRANSCRIPT_KEY, sig("a"), event(1))).resolves.toBe(true);
      await expect(p.appendJournalEventOnce(LOCAL_TRANSCRIPT_KEY, sig("a"), event(1))).resolves.toBe(false);
      await expect(p.appendJournalEventOnce(LOCAL_TRANSCRIPT_KEY, sig("b"), event(1))).rejects.toThrow(
        "meeting_transcript_event_conflict",
      );
      await expect(p.appendJournalEventOnce(LOCAL_TRANSCRIPT_KEY, sig("b"), event(2))).resolves.toBe(true);
      await expect(p.appendJournalEventOnce(LOCAL_TRANSCRIPT_KEY, sig("a"), event(1))).resolves.toBe(false);
      expect(h.journaled.map((e) => [e.eventId, e.revision])).toEqual([
        ["event-1", 1],
        ["event-2", 2],
      ]);
    });

    it("appends again with the same id after a failed append", async () => {
      const h = new Harness();
      h.journalFails = 1;
      await expect(h.persistence.appendJournalEventOnce("k", sig("a"), event(1))).rejects.toThrow();
      await expect(h.persistence.appendJournalEventOnce("k", sig("a"), event(1))).resolves.toBe(true);
      expect(h.journaled.map((e) => e.eventId)).toEqual(["event-1"]);
    });
  });

  describe("reset for recovery", () => {
    it("drains to a fixed point, renews the checkpoint writer and forgets the records", async () => {
      const h = new Harness();
      await h.send(transcript());
      h.attempt = 1;
      h.stopping = true;
      h.journalFails = 1;
      await h.send(transcript({ revision: 2, draftText: " world" }));
      await h.persistence.resetForRecovery("reconnecting");
      // The first pass also wrote the record of the current stop attempt.
      expect(h.journaled.map((e) => e.revision)).toEqual([1, 2]);
      expect(h.drains.every((status) => status === "reconnecting")).toBe(true);
      expect(h.drains.length).toBeGreaterThanOrEqual(2);
      expect(h.renewals).toBe(1);
      expect(h.persistence.idempotencyRecordCount).toBe(0);
      expect(h.persistence.generation).toBe(0);
      expect(h.persistence.isRecoveryDraining).toBe(false);
    });

    it("fails, keeping its records, when the checkpoint writer cannot be drained", async () => {
      const h = new Harness();
      await h.send(transcript());
      h.drainFails = 1;
      await expect(h.persistence.resetForRecovery("reconnecting")).rejects.toThrow("database is locked");
      expect(h.renewals).toBe(0);
      expect(h.persistence.idempotencyRecordCount).toBe(1);
      expect(h.persistence.isRecoveryDraining).toBe(false);
    });

    it("does not pause the meeting for a failure while draining", async () => {
      const h = new Harness();
      h.journalFails = 1;
      await h.send(transcript());
      expect(h.pauses).toBe(1);
      h.journalFails = 1;
      await expect(h.persistence.resetForRecovery("paused")).rejects.toThrow("journal_keychain_unavailable");
      expect(h.pauses).toBe(1);
    });
  });
});
