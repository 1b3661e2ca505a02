import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import {
  chunkBytes,
  expectedBytes,
  frame,
  outcome,
  sentChunks,
  SESSION_A,
  journalStatus,
  SESSION_B,
} from "../../test/support/journal-fixtures";
import { InputJournalClient, RecoveryAudioSpool, type RecoveryAudioSpoolOptions } from ".";

const CHUNK = "input_journal_append_audio_chunk";
const MARK = "input_journal_mark_recoverable";
const STATUS = "input_journal_status";

let shell: FakeNativeShell;

beforeEach(() => {
  shell = installNativeShell("overlay");
});

afterEach(() => {
  removeNativeShell();
});

/** A spool over the native journal client of the fake shell, with a fixed clock. */
function makeSpool(options: RecoveryAudioSpoolOptions = {}) {
  return RecoveryAudioSpool(InputJournalClient(), { clock: () => 1_700_000_000_000, ...options });
}

function ranges(shellCalls = sentChunks(shell)) {
  return shellCalls.map((c) => [c.firstFrameSeq, c.lastFrameSeq, chunkBytes(c).length]);
}

describe("recovery audio spool chunking", () => {
  // sizes: the frames' byte lengths, accepted one after another, each awaited.
  // sentAfter: chunk appends made once each accept has settled.
  // chunks: [first frame, last frame, bytes] of every stored chunk after finalize.
  it.each([
    { name: "32,767 bytes wait for finalize", sizes: [32_767], sentAfter: [0], chunks: [[1, 1, 32_767]] },
    { name: "32,768 bytes are sealed alone at once", sizes: [32_768], sentAfter: [1], chunks: [[1, 1, 32_768]] },
    { name: "two halves make one full chunk", sizes: [16_384, 16_384], sentAfter: [0, 1], chunks: [[1, 2, 32_768]] },
    { name: "32,767 + 1 reach the limit exactly", sizes: [32_767, 1], sentAfter: [0, 1], chunks: [[1, 2, 32_768]] },
    {
      name: "32,767 + 2 would pass it",
      sizes: [32_767, 2],
      sentAfter: [0, 1],
      chunks: [
        [1, 1, 32_767],
        [2, 2, 2],
      ],
    },
    {
      name: "a full frame behind pending bytes seals two chunks",
      sizes: [16_384, 32_768],
      sentAfter: [0, 2],
      chunks: [
        [1, 1, 16_384],
        [2, 2, 32_768],
      ],
    },
    {
      name: "100 ms frames: ten fill 32,000 bytes, the eleventh starts the next chunk",
      sizes: Array(11).fill(3_200) as number[],
      sentAfter: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
      chunks: [
        [1, 10, 32_000],
        [11, 11, 3_200],
      ],
    },
  ])("$name", async ({ sizes, sentAfter, chunks }) => {
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    const seen: number[] = [];
    for (const [index, size] of sizes.entries()) {
      await spool.accept(frame(index + 1, size));
      seen.push(sentChunks(shell).length);
    }
    expect(seen).toEqual(sentAfter);
    await spool.finalize();
    expect(ranges()).toEqual(chunks);
    for (const chunk of sentChunks(shell)) {
      expect(chunkBytes(chunk)).toBe(expectedBytes(sizes, chunk.firstFrameSeq, chunk.lastFrameSeq));
    }
  });

  it("sends the payload the journal command expects", async () => {
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    await spool.finalize();
    expect(shell.calls).toEqual([
      {
        command: CHUNK,
        args: {
          input: {
            chunkId: `recovery:${SESSION_A}:1:1`,
            sessionId: SESSION_A,
            firstFrameSeq: 1,
            lastFrameSeq: 1,
            sampleRate: 16_000,
            pcmBase64: "HyAhIg==", // bytes 31, 32, 33, 34
            createdAt: 1_700_000_000_000,
          },
        },
      },
    ]);
  });

  it("takes chunk ids from createChunkId", async () => {
    const spool = makeSpool({ createChunkId: (first, last) => `mine-${first}-${last}` });
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 32_768));
    expect(sentChunks(shell).map((c) => c.chunkId)).toEqual(["mine-1-1"]);
  });
});

describe("recovery audio spool ordering against the journal", () => {
  it("keeps a serial sender at most one chunk ahead of what is stored, one chunk in flight", async () => {
    const next = shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    // The dictation's sink: spool the frame, and send it only once accepted.
    const sent: number[] = [];
    const sink = (async () => {
      for (let seq = 1; seq <= 25; seq += 1) {
        await spool.accept(frame(seq, 3_200));
        sent.push(seq);
      }
    })();

    await settle();
    expect(sent).toEqual(range(1, 10));
    expect(ranges()).toEqual([[1, 10, 32_000]]);

    next().resolve(null);
    await settle();
    expect(sent).toEqual(range(1, 20));
    expect(ranges()).toEqual([
      [1, 10, 32_000],
      [11, 20, 32_000],
    ]);

    next().resolve(null);
    await sink;
    expect(sent).toEqual(range(1, 25));
    const finalized = outcome(spool.finalize());
    await settle();
    expect(ranges()).toEqual([
      [1, 10, 32_000],
      [11, 20, 32_000],
      [21, 25, 16_000],
    ]);
    expect(finalized()).toBe("pending");
    next().resolve(null);
    await settle();
    expect(finalized()).toBe("resolved");
  });

  it("sends a second sealed chunk only after the first is stored", async () => {
    const next = shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 16_384));
    const accepted = outcome(spool.accept(frame(2, 32_768)));
    await settle();
    expect(ranges()).toEqual([[1, 1, 16_384]]);
    next().resolve(null);
    await settle();
    expect(ranges()).toEqual([
      [1, 1, 16_384],
      [2, 2, 32_768],
    ]);
    expect(accepted()).toBe("pending");
    next().resolve(null);
    await settle();
    expect(accepted()).toBe("resolved");
  });
});

describe("session frame numbers", () => {
  it("refuses a first frame not numbered 1 within its session", async () => {
    const spool = makeSpool();
    await spool.start(SESSION_B, 16_000);
    await expect(spool.accept(frame(13, 3_200))).rejects.toBe("audio_frame_sequence_not_monotonic");
  });
});

describe("recovery audio spool refusals that leave it unchanged", () => {
  it.each([
    { name: "an empty session id", sessionId: "", rate: 16_000, error: "invalid_recovery_audio_session" },
    { name: "a rate of 7,999", sessionId: SESSION_A, rate: 7_999, error: "invalid_recovery_audio_session" },
    { name: "a rate of 192,001", sessionId: SESSION_A, rate: 192_001, error: "invalid_recovery_audio_session" },
    { name: "a fractional rate", sessionId: SESSION_A, rate: 16_000.5, error: "invalid_recovery_audio_session" },
  ])("start with $name", async ({ sessionId, rate, error }) => {
    const spool = makeSpool();
    await expect(spool.start(sessionId, rate)).rejects.toBe(error);
    await expect(spool.accept(frame(1, 2))).rejects.toBe("recovery_audio_spool_not_started");
  });

  it.each([8_000, 192_000])("start accepts a rate of %d", async (rate) => {
    const spool = makeSpool();
    await spool.start(SESSION_A, rate);
    await spool.accept(frame(1, 32_768));
    expect(sentChunks(shell)[0]?.sampleRate).toBe(rate);
  });

  it("refuses a second start while active", async () => {
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await expect(spool.start(SESSION_B, 16_000)).rejects.toBe("recovery_audio_spool_already_started");
  });

  it.each([
    { name: "a gap in seq", bad: frame(3, 4), error: "audio_frame_sequence_not_monotonic" },
    { name: "a repeated seq", bad: frame(1, 4), error: "audio_frame_sequence_not_monotonic" },
    {
      name: "a length that is not the buffer's",
      bad: { ...frame(2, 4), byteLength: 5 },
      error: "invalid_audio_frame_length",
    },
    { name: "an empty frame", bad: frame(2, 0), error: "invalid_audio_frame_length" },
    { name: "a frame of 32,769 bytes", bad: frame(2, 32_769), error: "recovery_audio_frame_too_large" },
  ])("accept refuses $name and the spool goes on", async ({ bad, error }) => {
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    await expect(spool.accept(bad)).rejects.toBe(error);
    await spool.accept(frame(2, 4));
    await spool.finalize();
    expect(ranges()).toEqual([[1, 2, 8]]);
    expect(chunkBytes(sentChunks(shell)[0]!)).toBe(expectedBytes([4, 4], 1, 2));
  });

  it("accepts a typed-array view as the frame's samples", async () => {
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    const whole = new Uint8Array([9, 1, 2, 3, 9]);
    await spool.accept({ seq: 1, byteLength: 3, pcm: whole.subarray(1, 4) });
    await spool.finalize();
    expect(chunkBytes(sentChunks(shell)[0]!)).toBe("\x01\x02\x03");
  });
});

describe("recovery audio spool failures", () => {
  it("fails for good when the journal refuses a chunk, and still marks the session recoverable", async () => {
    shell.fail(CHUNK, "recovery_audio_frame_range_not_contiguous");
    const failures: unknown[] = [];
    const spool = makeSpool({
      onPersistentFailure: (error) => {
        failures.push(error);
        throw new Error("ignored");
      },
    });
    await spool.start(SESSION_A, 16_000);
    await expect(spool.accept(frame(1, 32_768))).rejects.toBe("recovery_audio_frame_range_not_contiguous");
    await expect(spool.accept(frame(2, 4))).rejects.toBe("recovery_audio_frame_range_not_contiguous");
    await expect(spool.finalize()).rejects.toBe("recovery_audio_frame_range_not_contiguous");
    await expect(spool.start(SESSION_B, 16_000)).rejects.toBe("recovery_audio_spool_already_started");

    await expect(spool.markRecoverable()).rejects.toBe("recovery_audio_frame_range_not_contiguous");
    expect(shell.calls.filter((c) => c.command === MARK).map((c) => c.args)).toEqual([
      { input: { sessionId: SESSION_A, reasonCode: "recovery_audio_spool_interrupted", updatedAt: 1_700_000_000_000 } },
    ]);
    expect(failures).toEqual(["recovery_audio_frame_range_not_contiguous"]);
    // Closed now: the next session may start, with its frames from 1 again.
    shell.answer(CHUNK, null);
    await spool.start(SESSION_B, 16_000);
    await spool.accept(frame(1, 32_768));
    expect(sentChunks(shell).at(-1)?.sessionId).toBe(SESSION_B);
  });

  it("rejects the chunks queued behind a refused one with the journal's error", async () => {
    const next = shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    const accepted = [1, 2, 3].map((seq) => outcome(spool.accept(frame(seq, 32_768))));
    next().reject("recovery_audio_storage_failed");
    await settle();
    expect(accepted.map((a) => a())).toEqual(Array(3).fill({ rejected: "recovery_audio_storage_failed" }));
    expect(ranges()).toEqual([[1, 1, 32_768]]);
  });

  it("fails when more than 30 seconds of audio are buffered", async () => {
    shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 8_000); // 480,000 bytes of room
    const accepted: Array<() => unknown> = [];
    for (let seq = 1; seq <= 14; seq += 1) accepted.push(outcome(spool.accept(frame(seq, 32_768))));
    await expect(spool.accept(frame(15, 32_768))).rejects.toBe("recovery_audio_queue_capacity_exceeded");
    await settle();
    expect(accepted.map((a) => a())).toEqual(Array(14).fill({ rejected: "recovery_audio_queue_capacity_exceeded" }));
    expect(sentChunks(shell)).toHaveLength(1);
  });

  it("fails when a chunk is not stored within 30 seconds, and ignores the late answer", async () => {
    vi.useFakeTimers();
    const next = shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    const accepted = outcome(spool.accept(frame(1, 32_768)));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(accepted()).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(accepted()).toEqual({ rejected: "recovery_audio_queue_timeout" });

    await expect(spool.start(SESSION_B, 16_000)).rejects.toBe("recovery_audio_spool_already_started");
    next().resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    await expect(spool.accept(frame(2, 4))).rejects.toBe("recovery_audio_queue_timeout");
  });

  it("returns to its phase when marking the journal session fails", async () => {
    shell.fail(MARK, "journal session is not retained");
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    await expect(spool.markRecoverable()).rejects.toBe("journal session is not retained");
    // The drain stored frame 1; the spool is active again.
    expect(ranges()).toEqual([[1, 1, 4]]);
    await spool.accept(frame(2, 4));
    await spool.finalize();
    expect(ranges()).toEqual([
      [1, 1, 4],
      [2, 2, 4],
    ]);
  });

  it("runs one lifecycle operation at a time", async () => {
    const next = shell.hold(CHUNK);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    const finalized = outcome(spool.finalize());
    for (const operation of [spool.finalize(), spool.markRecoverable(), spool.purge()]) {
      await expect(operation).rejects.toBe("recovery_audio_spool_lifecycle_in_progress");
    }
    await expect(spool.accept(frame(2, 4))).rejects.toBe("recovery_audio_spool_not_started");
    next().resolve(null);
    await settle();
    expect(finalized()).toBe("resolved");
    // Closed: finalize again has nothing to do.
    await spool.finalize();
    expect(sentChunks(shell)).toHaveLength(1);
  });

  it("has nothing to do before the first start", async () => {
    const spool = makeSpool();
    await spool.finalize();
    await spool.markRecoverable();
    await spool.purge();
    expect(shell.calls).toEqual([]);
  });
});

describe("recovery audio spool purge", () => {
  const safe = journalStatus({ state: "completed", syncState: "safe", highestLocalSeq: 4, highestRemoteAckSeq: 4 });
  // statuses: the answers to the status reads, the last one repeated.
  // chunks: what is stored once frame 2 followed and the spool was finalised.
  it.each([
    {
      name: "completed but not yet acknowledged",
      statuses: [{ ...safe, syncState: "pending", highestRemoteAckSeq: 3 }],
      chunks: [[1, 2, 8]],
    },
    { name: "acknowledged but still recording", statuses: [{ ...safe, state: "recording" }], chunks: [[1, 2, 8]] },
    {
      name: "safe but with events not acknowledged",
      statuses: [{ ...safe, highestRemoteAckSeq: 3 }],
      chunks: [[1, 2, 8]],
    },
    {
      name: "no longer safe once drained",
      statuses: [safe, { ...safe, syncState: "pending", highestLocalSeq: 5 }],
      chunks: [
        [1, 1, 4],
        [2, 2, 4],
      ],
    },
  ])("refuses a session $name and keeps its phase", async ({ statuses, chunks }) => {
    shell.answer(STATUS, () => (statuses.length > 1 ? statuses.shift() : statuses[0]));
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    await expect(spool.purge()).rejects.toBe("recovery_audio_purge_not_authorized");
    await spool.accept(frame(2, 4));
    await spool.finalize();
    expect(ranges()).toEqual(chunks);
  });

  it("drops all audio of a deleted session and holds the next start until the chunk in flight returns", async () => {
    const next = shell.hold(CHUNK);
    shell.answer(STATUS, journalStatus({ state: "deleting", deletionState: "local_deleted_cloud_pending" }));
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    const inFlight = outcome(spool.accept(frame(1, 32_768)));
    await spool.accept(frame(2, 100)); // pending, never sent

    await spool.purge();
    await settle();
    expect(inFlight()).toEqual({ rejected: "recovery_audio_permanently_deleted" });
    expect(shell.calls.filter((c) => c.command === STATUS).map((c) => c.args)).toEqual([{ sessionId: SESSION_A }]);
    await expect(spool.accept(frame(3, 4))).rejects.toBe("recovery_audio_spool_not_started");
    await expect(spool.start(SESSION_B, 16_000)).rejects.toBe("recovery_audio_spool_already_started");

    next().resolve(null);
    await settle();
    await spool.start(SESSION_B, 16_000);
    // Only the chunk that was in flight ever reached the journal. The fake
    // shell keeps its argument object, so it shows the samples emptied.
    expect(sentChunks(shell).map((c) => [c.firstFrameSeq, c.lastFrameSeq, c.pcmBase64])).toEqual([[1, 1, ""]]);
  });

  it("purges a deleted session even after the spool failed", async () => {
    shell.fail(CHUNK, "recovery_audio_storage_failed");
    shell.answer(STATUS, journalStatus({ state: "deleted", deletionState: "deleted" }));
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await expect(spool.accept(frame(1, 32_768))).rejects.toBe("recovery_audio_storage_failed");
    await spool.purge();
    await spool.start(SESSION_B, 16_000);
  });

  it("stores everything of a fully synchronised session before it closes", async () => {
    shell.answer(STATUS, safe);
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await spool.accept(frame(1, 4));
    await spool.purge();
    expect(ranges()).toEqual([[1, 1, 4]]);
    expect(shell.commands().filter((c) => c === STATUS)).toHaveLength(2);
    await expect(spool.accept(frame(2, 4))).rejects.toBe("recovery_audio_spool_not_started");
  });

  it("passes on a failed status read and keeps its phase", async () => {
    shell.fail(STATUS, "journal_session_not_found");
    const spool = makeSpool();
    await spool.start(SESSION_A, 16_000);
    await expect(spool.purge()).rejects.toBe("journal_session_not_found");
    await spool.accept(frame(1, 4));
  });
});

function range(first: number, last: number): number[] {
  return Array.from({ length: last - first + 1 }, (_, i) => first + i);
}
