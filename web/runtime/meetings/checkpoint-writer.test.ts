import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  CheckpointWriter,
  MEETING_CHECKPOINT_TIMING,
  type MeetingCheckpointInput,
  type MeetingCheckpointResult,
  type MeetingClock,
} from ".";

type Answer = (input: MeetingCheckpointInput) => Promise<MeetingCheckpointResult>;

const applied: Answer = async (input) => ({
  applied: true,
  transcriptRevision: input.transcriptRevision,
  lastCheckpointAt: input.checkpointAt,
});
const failing: Answer = async () => {
  throw new Error("database is locked");
};

// A store whose answer the test switches; it records every checkpoint it is
// handed together with the fake time it arrived at.
class FakeCheckpointStore {
  readonly written: MeetingCheckpointInput[] = [];
  answer: Answer = applied;
  checkpoint = (input: MeetingCheckpointInput): Promise<MeetingCheckpointResult> => {
    this.written.push(input);
    return this.answer(input);
  };
}

const fakeClock: MeetingClock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function checkpoint(over: Partial<MeetingCheckpointInput> = {}): MeetingCheckpointInput {
  return {
    meetingId: "m",
    segmentId: "m-segment-0",
    segmentIndex: 0,
    startedAt: 0,
    stableText: "",
    draftText: "draft",
    transcriptRevision: 1,
    status: "draft",
    sessionStatus: "recording",
    startOffsetMs: 0,
    durationSec: 1,
    checkpointAt: 0,
    ...over,
  };
}

let store: FakeCheckpointStore;
let failures: unknown[];

function makeWriter(): CheckpointWriter {
  return new CheckpointWriter({
    store,
    clock: fakeClock,
    ...MEETING_CHECKPOINT_TIMING,
    onPersistentFailure: (error) => failures.push(error),
  });
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const texts = () => store.written.map((c) => c.draftText);

beforeEach(() => {
  vi.useFakeTimers({ now: 100_000 });
  store = new FakeCheckpointStore();
  failures = [];
});

describe("checkpoint writer", () => {
  it("writes a stream of drafts once per interval per segment, with the newest text", async () => {
    const writer = makeWriter();
    writer.queueDraft(checkpoint({ draftText: "a", transcriptRevision: 1 }));
    await advance(1_000);
    writer.queueDraft(checkpoint({ draftText: "ab", transcriptRevision: 2 }));
    writer.queueDraft(checkpoint({ segmentId: "m-segment-1", segmentIndex: 1, draftText: "other" }));
    await advance(3_999);
    expect(store.written).toEqual([]);
    await advance(1);
    expect(texts()).toEqual(["ab"]);
    expect(store.written[0]?.checkpointAt).toBe(105_000);
    await advance(1_000);
    expect(texts()).toEqual(["ab", "other"]);
    expect(writer.pendingCount).toBe(0);
    await advance(20_000);
    expect(store.written).toHaveLength(2);
  });

  it("writes stable text at once and takes the segment's pending draft with it", async () => {
    const writer = makeWriter();
    writer.queueDraft(checkpoint({ draftText: "draft", transcriptRevision: 1 }));
    writer.writeStable(checkpoint({ draftText: "stable", transcriptRevision: 2 }));
    await advance(0);
    expect(texts()).toEqual(["stable"]);
    await advance(10_000);
    expect(texts()).toEqual(["stable"]);
  });

  it("does not retain a checkpoint older than the pending one of its segment", async () => {
    const writer = makeWriter();
    writer.queueDraft(checkpoint({ draftText: "newer", transcriptRevision: 5 }));
    writer.writeStable(checkpoint({ draftText: "older", transcriptRevision: 4 }));
    await advance(0);
    expect(store.written).toEqual([]);
    await advance(5_000);
    expect(texts()).toEqual(["newer"]);
  });

  it("retries a failing store every second and reports a failure lasting 15 s once", async () => {
    store.answer = failing;
    const writer = makeWriter();
    writer.writeStable(checkpoint());
    await advance(0);
    await advance(14_000);
    expect(store.written).toHaveLength(15);
    expect(failures).toEqual([]);
    await advance(1_000);
    expect(failures).toEqual([new Error("database is locked")]);
    await advance(10_000);
    expect(failures).toHaveLength(1);
    expect(store.written).toHaveLength(26);

    // A success ends the retries and starts the failure clock anew.
    store.answer = applied;
    await advance(1_000);
    expect(writer.pendingCount).toBe(0);
    const count = store.written.length;
    await advance(5_000);
    expect(store.written).toHaveLength(count);
    store.answer = failing;
    writer.writeStable(checkpoint({ transcriptRevision: 2 }));
    await advance(14_000);
    expect(failures).toHaveLength(1);
    await advance(1_000);
    expect(failures).toHaveLength(2);
  });

  it("ignores what the failure report throws", async () => {
    store.answer = failing;
    const writer = new CheckpointWriter({
      store,
      clock: fakeClock,
      ...MEETING_CHECKPOINT_TIMING,
      onPersistentFailure: () => {
        throw new Error("pause failed");
      },
    });
    writer.writeStable(checkpoint());
    await advance(20_000);
    expect(store.written.length).toBeGreaterThan(16);
  });

  it("holds drafts back while a retry is pending and lets the retry write the newest one", async () => {
    store.answer = failing;
    const writer = makeWriter();
    writer.writeStable(checkpoint({ draftText: "first", transcriptRevision: 1 }));
    await advance(0);
    store.answer = applied;
    writer.queueDraft(checkpoint({ draftText: "second", transcriptRevision: 2 }));
    await advance(1_000);
    expect(texts()).toEqual(["first", "second"]);
    await advance(10_000);
    expect(store.written).toHaveLength(2);
  });

  it.each([
    ["a higher stored revision ends the retries", 9, 1],
    ["an equal stored revision keeps them going", 3, 4],
    ["a lower stored revision keeps them going", 2, 4],
  ])("a checkpoint not applied: %s", async (_case, storedRevision, writes) => {
    store.answer = async () => ({ applied: false, transcriptRevision: storedRevision, lastCheckpointAt: 1 });
    const writer = makeWriter();
    writer.writeStable(checkpoint({ transcriptRevision: 3 }));
    await advance(3_000);
    expect(store.written).toHaveLength(writes);
    expect(writer.pendingCount).toBe(writes === 1 ? 0 : 1);
  });

  it("flush writes everything pending now with the status given, and fails while the store fails", async () => {
    const writer = makeWriter();
    writer.queueDraft(checkpoint({ segmentId: "a", draftText: "a" }));
    writer.queueDraft(checkpoint({ segmentId: "b", draftText: "b" }));
    await writer.flush("pause", "paused");
    expect(store.written.map((c) => [c.segmentId, c.sessionStatus])).toEqual([
      ["a", "paused"],
      ["b", "paused"],
    ]);

    store.answer = failing;
    writer.queueDraft(checkpoint({ segmentId: "c" }));
    await expect(writer.flush("stop")).rejects.toThrow("database is locked");
    expect(writer.pendingCount).toBe(1);
    // The flush's failure starts the retries.
    store.answer = applied;
    await advance(1_000);
    expect(writer.pendingCount).toBe(0);
  });

  it("keeps a checkpoint that arrives while its segment is being written", async () => {
    let release!: () => void;
    store.answer = (input) => new Promise((resolve) => (release = () => resolve(applied(input))));
    const writer = makeWriter();
    writer.writeStable(checkpoint({ draftText: "one", transcriptRevision: 1 }));
    await advance(0);
    writer.queueDraft(checkpoint({ draftText: "two", transcriptRevision: 2 }));
    release();
    await advance(0);
    expect(writer.pendingCount).toBe(1);
    store.answer = applied;
    await advance(5_000);
    expect(texts()).toEqual(["one", "two"]);
  });

  it("after a seal takes no checkpoints and answers flushes with the finished seal", async () => {
    const writer = makeWriter();
    writer.queueDraft(checkpoint({ draftText: "last" }));
    await writer.seal("finalizing");
    expect(store.written.map((c) => [c.draftText, c.sessionStatus])).toEqual([["last", "finalizing"]]);
    expect(writer.isClosed).toBe(true);
    writer.queueDraft(checkpoint({ transcriptRevision: 7 }));
    writer.writeStable(checkpoint({ transcriptRevision: 8 }));
    await writer.flush("stop");
    await writer.seal();
    await writer.drainForRecovery();
    await advance(10_000);
    expect(store.written).toHaveLength(1);
  });

  it("a failed seal can be tried again and keeps refusing new checkpoints meanwhile", async () => {
    store.answer = failing;
    const writer = makeWriter();
    writer.writeStable(checkpoint({ draftText: "kept" }));
    await advance(0);
    await expect(writer.seal("finalizing")).rejects.toThrow("database is locked");
    expect(writer.isClosed).toBe(false);
    writer.writeStable(checkpoint({ draftText: "refused", transcriptRevision: 9 }));
    // No retry timer after a seal: the store is not asked again by itself.
    const count = store.written.length;
    await advance(5_000);
    expect(store.written).toHaveLength(count);
    // A flush while sealing does not start retries either.
    await expect(writer.flush("stop")).rejects.toThrow("database is locked");
    await advance(5_000);
    expect(store.written).toHaveLength(count + 1);

    store.answer = applied;
    await writer.seal("finalizing");
    expect(store.written.at(-1)?.draftText).toBe("kept");
    expect(writer.isClosed).toBe(true);
  });

  it("answers the running seal to a second seal and to a flush", async () => {
    let release!: () => void;
    store.answer = (input) => new Promise((resolve) => (release = () => resolve(applied(input))));
    const writer = makeWriter();
    writer.queueDraft(checkpoint());
    const sealing = writer.seal();
    await advance(0);
    expect(writer.seal()).toBe(sealing);
    expect(writer.flush("stop")).toBe(sealing);
    release();
    await sealing;
    expect(store.written).toHaveLength(1);
  });

  it("drains for a recovery without starting retries", async () => {
    store.answer = failing;
    const writer = makeWriter();
    writer.queueDraft(checkpoint());
    await expect(writer.drainForRecovery("reconnecting")).rejects.toThrow("database is locked");
    expect(store.written.map((c) => c.sessionStatus)).toEqual(["reconnecting"]);
    await advance(10_000);
    expect(store.written).toHaveLength(1);
    store.answer = applied;
    await writer.drainForRecovery("reconnecting");
    expect(writer.pendingCount).toBe(0);
  });

  it("dispose makes one last attempt, never fails and forgets what is left", async () => {
    store.answer = failing;
    const writer = makeWriter();
    writer.queueDraft(checkpoint());
    const disposing = writer.dispose();
    expect(writer.dispose()).toBe(disposing);
    await expect(disposing).resolves.toBeUndefined();
    expect(store.written).toHaveLength(1);
    expect(writer.pendingCount).toBe(0);
    writer.writeStable(checkpoint({ transcriptRevision: 4 }));
    await expect(writer.flush("stop")).resolves.toBeUndefined();
    await advance(20_000);
    expect(store.written).toHaveLength(1);
    expect(failures).toEqual([]);
  });
});
