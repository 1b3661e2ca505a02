import { beforeEach, describe, expect, it, vi } from "vitest";
import { DictationHarness, flush, SECOND_SESSION_ID, SESSION_ID } from "../../test/support/dictation-fakes";

// Automatic promotion is off in the product; these cover the controller's
// side of it for a runtime that switches it on.

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

async function promoted(harness: DictationHarness): Promise<void> {
  await harness.startRecording();
  await harness.emitFrames(1);
  await harness.transcript(1, "a long talk");
  harness.time += 180_000;
  await vi.advanceTimersByTimeAsync(180_000);
  await flush();
  if (harness.phase !== "promoted") throw new Error(`expected promoted, got ${harness.phase}`);
}

describe("automatic promotion", () => {
  it("is never armed when the option is off", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await vi.advanceTimersByTimeAsync(200_000);
    expect(harness.phase).toBe("recording");
  });

  it("warns, prepares the meeting, promotes it and then ignores toggles and stream failures", async () => {
    const harness = new DictationHarness({ promotion: true });
    await harness.startRecording();
    await harness.transcript(1, "a long talk");
    await vi.advanceTimersByTimeAsync(169_999);
    expect(harness.phase).toBe("recording");
    await vi.advanceTimersByTimeAsync(1);
    expect(harness.phase).toBe("promotion_pending");
    expect(harness.callsOf("meeting.")).toEqual([`meeting.prepare ${SESSION_ID} a long talk`]);
    await harness.transcript(2, "a long talk goes on");
    expect(harness.controller.getState()).toMatchObject({ phase: "promotion_pending", transcriptRevision: 2 });
    harness.time += 180_000;
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    expect(harness.callsOf("meeting.")).toEqual([
      `meeting.prepare ${SESSION_ID} a long talk`,
      `meeting.promote ${SESSION_ID} 180000`,
    ]);
    expect(harness.phases.slice(-3)).toEqual(["promotion_pending", "promotion_in_flight", "promoted"]);
    const calls = harness.calls.length;
    await harness.toggle();
    await harness.streamError("Murla 流式 API 连接已断开");
    expect(harness.calls.length).toBe(calls);
    expect(harness.phase).toBe("promoted");
  });

  it("a toggle during the warning stops the dictation and the promotion never starts", async () => {
    const harness = new DictationHarness({ promotion: true });
    await harness.startRecording();
    await vi.advanceTimersByTimeAsync(170_000);
    expect(harness.phase).toBe("promotion_pending");
    await harness.toggle();
    expect(harness.phase).toBe("processing");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(harness.callsOf("meeting.promote")).toEqual([]);
  });

  it.each<[string, string]>([
    ["preparing the meeting", "meeting.prepare"],
    ["promoting", "meeting.promote"],
  ])("a failure of %s is a durability failure that keeps the meeting recoverable", async (_case, operation) => {
    const harness = new DictationHarness({ promotion: true });
    harness.failNext(operation, "meeting_already_prepared");
    await harness.startRecording();
    await harness.transcript(1, "a long talk");
    await vi.advanceTimersByTimeAsync(180_000);
    await flush();
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "a long talk",
      error: { code: "stream_failed", message: "meeting_already_prepared" },
    });
    expect(harness.callsOf("meeting.markRecoverable")).toEqual([
      `meeting.markRecoverable ${SESSION_ID} a long talk durable_write_failed`,
    ]);
    expect(harness.markedRecoverable).toEqual([{ sessionId: SESSION_ID, reason: "durable_write_failed" }]);
  });
});

describe("meeting hand-over", () => {
  it("keeps sending audio in local mode and gives the meeting the latest durable transcript", async () => {
    const harness = new DictationHarness({ promotion: true });
    await promoted(harness);
    await harness.emitFrames(2);
    expect(harness.sentFrames).toEqual([1, 2]);
    expect(await harness.controller.drainMeetingSnapshot(SESSION_ID)).toEqual({
      text: "a long talk",
      revision: 1,
      durationSec: 1,
    });
    await expect(harness.controller.drainMeetingSnapshot(SECOND_SESSION_ID)).rejects.toThrow(
      "meeting_input_session_mismatch",
    );
  });

  it("stops sending audio after an online promotion", async () => {
    const harness = new DictationHarness({ promotion: true });
    harness.promotionMode = "online";
    await promoted(harness);
    await harness.emitFrames(2);
    expect(harness.sentFrames).toEqual([1]);
  });

  it("finishes the local meeting's input side once, step by step, and resets", async () => {
    const harness = new DictationHarness({ promotion: true });
    await promoted(harness);
    harness.calls.length = 0;
    const drain = vi.fn(async () => undefined);
    await harness.controller.finishLocalMeeting(SESSION_ID, drain);
    expect(drain).toHaveBeenCalledTimes(1);
    expect(harness.calls).toEqual([
      "capture.stop",
      "stream.close",
      "recoveryAudio.finalize",
      "journal.finalizeSession",
      "nativeState.setRecordingActive false",
    ]);
    expect(harness.finalized).toEqual([{ sessionId: SESSION_ID, endedAt: harness.time, activeElapsedMs: 180_000 }]);
    expect(harness.controller.getState()).toEqual({ phase: "idle" });
  });

  it("a failed finish keeps the session recoverable, and a retry does only the steps that were left", async () => {
    const harness = new DictationHarness({ promotion: true });
    await promoted(harness);
    harness.failNext("journal.finalizeSession", "journal storage error: disk I/O error");
    const drain = vi.fn(async () => undefined);
    await expect(harness.controller.finishMeeting(SESSION_ID, drain)).rejects.toThrow("disk I/O error");
    expect(harness.controller.getState()).toMatchObject({
      phase: "promoted",
      error: { code: "stream_failed", message: "local_finalization_failed" },
    });
    expect(harness.markedRecoverable).toEqual([{ sessionId: SESSION_ID, reason: "meeting_finalization_failed" }]);
    expect(harness.callsOf("meeting.markRecoverable")).toEqual([
      `meeting.markRecoverable ${SESSION_ID} a long talk meeting_finalization_failed`,
    ]);
    harness.calls.length = 0;
    await harness.controller.finishMeeting(SESSION_ID, drain);
    expect(drain).toHaveBeenCalledTimes(1);
    expect(harness.calls).toEqual(["journal.finalizeSession", "nativeState.setRecordingActive false"]);
    expect(harness.phase).toBe("idle");
  });

  it.each<[string, (harness: DictationHarness) => Promise<void>, string, string]>([
    ["another session", promoted, SECOND_SESSION_ID, "local_input_session_mismatch"],
    [
      "a dictation that was not promoted",
      (harness) => harness.startRecording(),
      SESSION_ID,
      "local_input_finalization_unavailable",
    ],
  ])("finishing refuses %s", async (_case, reach, sessionId, error) => {
    const harness = new DictationHarness({ promotion: true });
    await reach(harness);
    await expect(harness.controller.finishMeeting(sessionId, async () => undefined)).rejects.toThrow(error);
  });
});
