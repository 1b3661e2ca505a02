import { beforeEach, describe, expect, it, vi } from "vitest";
import { getDiagnosticEvents } from "../diagnostics";
import { NO_INSERTABLE_TEXT_MESSAGE, PROCESSING_TIMEOUT_MESSAGE } from ".";
import { DictationHarness, final, flush, SECOND_SESSION_ID, SESSION_ID } from "../../test/support/dictation-fakes";

beforeEach(() => {
  // Failures are logged as warnings to the console as well as to the diagnostic ring.
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

async function recordingWithTranscript(harness: DictationHarness): Promise<void> {
  await harness.startRecording();
  await harness.emitFrames(1, 2);
  await harness.transcript(1, "hello");
  await harness.transcript(2, "hello world");
}

/** Start, two frames, two revisions, stop: waiting for the final. */
async function processing(harness: DictationHarness): Promise<void> {
  await recordingWithTranscript(harness);
  await harness.toggle();
  if (harness.phase !== "processing") throw new Error(`expected processing, got ${harness.phase}`);
}

describe("one dictation from toggle to inserted text", () => {
  it("journals, spools, sends, stops, journals the final, finalises, records and inserts, in that order", async () => {
    const newestBefore = getDiagnosticEvents()[0];
    const harness = new DictationHarness();
    await harness.toggle();
    expect(harness.phase).toBe("recording");
    expect(harness.calls).toEqual([
      // The microphone opens at the tap, before the rest of the start.
      "capture.open",
      "targetContext.capture",
      "permissions.read",
      `journal.createSession ${SESSION_ID}`,
      "stream.connect",
      `stream.start ${SESSION_ID}`,
      `recoveryAudio.start ${SESSION_ID} 16000`,
      "capture.start",
      "nativeState.setRecordingActive true",
    ]);
    expect(harness.controller.getPersistedSessionId()).toBe(SESSION_ID);

    harness.calls.length = 0;
    await harness.emitFrames(1, 2);
    expect(harness.calls).toEqual([
      "recoveryAudio.accept",
      "stream.sendAudio",
      "recoveryAudio.accept",
      "stream.sendAudio",
    ]);
    expect(harness.sentFrames).toEqual([1, 2]);

    await harness.transcript(1, " hello ", 0.4);
    expect(harness.controller.getState()).toMatchObject({
      phase: "recording",
      partialText: "hello",
      transcriptRevision: 1,
    });
    expect(harness.events[0]).toEqual({
      sessionId: SESSION_ID,
      eventId: "event-1",
      eventType: "transcript_revision",
      revision: 1,
      text: "hello",
      createdAt: harness.time,
      endOffsetMs: 400,
    });

    harness.time += 5000;
    harness.calls.length = 0;
    await harness.toggle();
    expect(harness.calls).toEqual([
      "capture.catchUp",
      "nativeState.setRecordingActive false",
      "capture.stop",
      "recoveryAudio.finalize",
      `stream.stop ${SESSION_ID}`,
    ]);
    expect(harness.phase).toBe("processing");

    harness.calls.length = 0;
    harness.time += 700;
    await harness.sendFinal(final({ asrText: "hello world" }));
    expect(harness.calls).toEqual([
      "journal.appendEvent asr_final:2",
      "transformFinalText",
      "journal.finalizeSession",
      "history.add",
      "paste.insert",
      "stream.close",
    ]);
    expect(harness.events[1]).toEqual({
      sessionId: SESSION_ID,
      eventId: "event-2",
      eventType: "asr_final",
      revision: 2,
      text: "hello world",
      createdAt: harness.time,
    });
    expect(harness.finalized).toEqual([{ sessionId: SESSION_ID, endedAt: harness.time, activeElapsedMs: 5700 }]);
    expect(harness.history).toEqual([final({ asrText: "hello world" })]);
    expect(harness.inserted).toEqual(["hello world"]);
    expect(harness.controller.getState()).toEqual({
      phase: "idle",
      lastText: "hello world",
      finalPreviewText: "hello world",
    });
    expect(harness.phases).toEqual(["idle", "preparing", "recording", "recording", "processing", "idle"]);
    expect(harness.markedRecoverable).toEqual([]);
    expect(harness.controller.getPersistedSessionId()).toBeNull();

    // The steps are in the diagnostic ring; the inserted text is not.
    const events = getDiagnosticEvents();
    const logged = events.slice(0, newestBefore === undefined ? events.length : events.indexOf(newestBefore)).reverse();
    expect(logged.map((event) => event.message)).toEqual([
      "开始录音",
      "停止录音",
      "进入 processing",
      "收到 final",
      "外部文本注入成功",
    ]);
    expect(JSON.stringify(logged)).not.toContain("hello");
  });

  it.each<[string, Parameters<typeof final>[0], ((text: string) => string) | undefined, string[], string]>([
    [
      "a plain final writes only asr_final",
      { asrText: "hello world" },
      undefined,
      ["asr_final:3 hello world"],
      "hello world",
    ],
    [
      "a polished final adds corrected_final at the same revision",
      { asrText: "hello world", polishedText: "Hello, world.", polishMs: 80 },
      undefined,
      ["asr_final:3 hello world", "corrected_final:3 Hello, world."],
      "Hello, world.",
    ],
    [
      "a replacement that changes the text adds corrected_final",
      { asrText: "hello world" },
      (text) => text.replace("world", "Murla"),
      ["asr_final:3 hello world", "corrected_final:3 hello Murla"],
      "hello Murla",
    ],
    [
      "replacements apply to the polished text",
      { asrText: "hello world", polishedText: "Hello world!" },
      (text) => text.replace("world", "Murla"),
      ["asr_final:3 hello world", "corrected_final:3 Hello Murla!"],
      "Hello Murla!",
    ],
    [
      "a replacement that leaves the recognised text writes no corrected_final",
      { asrText: "hello world" },
      (text) => text.replace("absent", "x"),
      ["asr_final:3 hello world"],
      "hello world",
    ],
    [
      "the replaced text is trimmed before the comparison",
      { asrText: "hello world" },
      (text) => `  ${text} `,
      ["asr_final:3 hello world"],
      "hello world",
    ],
  ])("%s", async (_case, finalFields, replace, finalEvents, insertedText) => {
    const harness = new DictationHarness({ replace });
    await processing(harness);
    await harness.sendFinal(final(finalFields));
    const lines = harness.journalLines();
    expect(lines.slice(0, 2)).toEqual(["transcript_revision:1 hello", "transcript_revision:2 hello world"]);
    // The final comes one revision after the highest shown or accepted (2, and 3 was never sent).
    expect(lines.slice(2).map((line) => line.replace(/:\d+/, ":3"))).toEqual(finalEvents);
    expect(harness.events.slice(2).map((event) => event.revision)).toEqual(finalEvents.map(() => 3));
    expect(new Set(harness.events.map((event) => event.eventId)).size).toBe(harness.events.length);
    expect(harness.events.slice(2).every((event) => !("endOffsetMs" in event))).toBe(true);
    expect(harness.inserted).toEqual([insertedText]);
    expect(harness.history.map((record) => record.text)).toEqual([insertedText]);
    expect(harness.controller.getState()).toMatchObject({ phase: "idle", lastText: insertedText });
  });

  it("journals asr_final one revision above the last shown revision", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    for (const revision of [1, 2, 3, 4]) await harness.transcript(revision, `words ${revision}`);
    await harness.toggle();
    await harness.sendFinal(final({ asrText: "words 4" }));
    expect(harness.journalLines().at(-1)).toBe("asr_final:5 words 4");
  });
});

describe("transcripts", () => {
  it("journals before showing: revisions 1, 3, 2 show 1 and 3 and drop 2", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    const held = harness.holdNext("journal.appendEvent transcript_revision");
    await harness.transcript(1, "one");
    expect(harness.controller.getState().partialText).toBeUndefined();
    await harness.transcript(3, "one two three");
    await harness.transcript(2, "one two");
    held.release();
    await flush();
    expect(harness.journalLines()).toEqual(["transcript_revision:1 one", "transcript_revision:3 one two three"]);
    expect(harness.states.filter((state) => state.phase === "recording").map((state) => state.partialText)).toEqual([
      undefined,
      "one",
      "one two three",
    ]);
  });

  it("appends a repeated revision again with the same event id without changing the screen", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    const held = harness.holdNext("journal.appendEvent transcript_revision");
    await harness.transcript(1, "first");
    await harness.transcript(1, "first again");
    held.release();
    await flush();
    expect(harness.events.map((event) => [event.eventId, event.text])).toEqual([
      ["event-1", "first"],
      ["event-1", "first again"],
    ]);
    expect(harness.controller.getState()).toMatchObject({ partialText: "first", transcriptRevision: 1 });
    const listened = harness.states.length;
    await harness.transcript(1, "late");
    expect(harness.states.length).toBe(listened);
  });

  it("drops blank transcripts and those that come after the stop", async () => {
    const harness = new DictationHarness();
    await processing(harness);
    await harness.transcript(3, "after the stop");
    await harness.transcript(4, "   ");
    expect(harness.journalLines()).toEqual(["transcript_revision:1 hello", "transcript_revision:2 hello world"]);
  });

  it("writes asr_final after the last transcript even when the final overtakes its journal append", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    const held = harness.holdNext("journal.appendEvent transcript_revision");
    await harness.transcript(1, "slow write");
    void harness.controller.toggle();
    await flush();
    await harness.sendFinal(final({ asrText: "slow write" }));
    expect(harness.callsOf("journal.appendEvent", "recoveryAudio.finalize", "stream.stop")).toEqual([
      "journal.appendEvent transcript_revision:1",
    ]);
    held.release();
    await flush();
    expect(harness.callsOf("journal.appendEvent", "recoveryAudio.finalize", "stream.stop")).toEqual([
      "journal.appendEvent transcript_revision:1",
      "recoveryAudio.finalize",
      `stream.stop ${SESSION_ID}`,
      "journal.appendEvent asr_final:2",
    ]);
    expect(harness.inserted).toEqual(["slow write"]);
  });
});

describe("the final", () => {
  it("ignores a final while recording without claiming it, then takes the one after the stop; a second is ignored", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    await harness.sendFinal(final({ asrText: "too early" }));
    expect(harness.phase).toBe("recording");
    expect(harness.journalLines()).not.toContain("asr_final:3 too early");
    await harness.toggle();
    await harness.sendFinal(final({ asrText: "on time" }));
    await harness.sendFinal(final({ asrText: "twice" }));
    expect(harness.inserted).toEqual(["on time"]);
    expect(harness.journalLines().filter((line) => line.startsWith("asr_final"))).toEqual(["asr_final:3 on time"]);
  });

  it("takes a final that arrives while the stop sequence runs", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    const held = harness.holdNext("recoveryAudio.finalize");
    await harness.toggle();
    await harness.sendFinal(final());
    expect(harness.inserted).toEqual([]);
    held.release();
    await flush();
    expect(harness.inserted).toEqual(["hello world"]);
  });

  it.each<[string, (text: string) => string]>([
    ["an empty text after replacements", () => "  "],
    ["a replacement that deletes everything", (text) => text.replaceAll(/\S/g, "")],
  ])("fails with no insertable text on %s", async (_case, replace) => {
    const harness = new DictationHarness({ replace });
    await processing(harness);
    await harness.sendFinal(final());
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "hello world",
      error: { code: "stream_failed", message: NO_INSERTABLE_TEXT_MESSAGE },
    });
    expect(harness.inserted).toEqual([]);
    expect(harness.markedRecoverable).toEqual([{ sessionId: SESSION_ID, reason: "stream_error" }]);
  });

  it("keeps the text when the replacements fail", async () => {
    const harness = new DictationHarness();
    harness.failNext("transformFinalText", "rules unreadable");
    await processing(harness);
    await harness.sendFinal(final({ asrText: " hello world " }));
    expect(harness.inserted).toEqual(["hello world"]);
  });

  it.each<[string, { ok: boolean; reason?: string | null; copied?: boolean } | "throws", string, string[]]>([
    ["a refused insertion copies the text", { ok: false, reason: "secure_input" }, "secure_input", ["hello world"]],
    [
      "an insertion that already copied does not copy again",
      { ok: false, reason: "paste_unconfirmed", copied: true },
      "paste_unconfirmed",
      [],
    ],
    [
      "a refusal without reason reads insertion_failed",
      { ok: false, reason: null },
      "insertion_failed",
      ["hello world"],
    ],
    ["an insertion that throws copies the text", "throws", "accessibility refused", ["hello world"]],
  ])("%s and offers the fallback card", async (_case, result, reason, copied) => {
    const harness = new DictationHarness({ paste: result === "throws" ? undefined : () => result });
    if (result === "throws") harness.failNext("paste.insert", "accessibility refused");
    await processing(harness);
    await harness.sendFinal(final());
    expect(harness.copied).toEqual(copied);
    expect(harness.controller.getState()).toEqual({
      phase: "fallback",
      sessionId: SESSION_ID,
      fallbackText: "hello world",
      error: { code: "insertion_failed", message: reason },
    });
    expect(harness.callsOf("stream.close")).toEqual(["stream.close"]);
    expect(harness.finalized).toHaveLength(1);
    expect(harness.markedRecoverable).toEqual([]);
  });

  it("inserts even when the history record fails, and a failed copy is ignored", async () => {
    const harness = new DictationHarness({ paste: () => ({ ok: false, reason: "no_target" }) });
    harness.failNext("history.add", "disk full");
    harness.failNext("paste.copy", "clipboard busy");
    await processing(harness);
    await harness.sendFinal(final());
    expect(harness.inserted).toEqual(["hello world"]);
    expect(harness.phase).toBe("fallback");
  });
});

describe("the stop sequence", () => {
  it("waits for the frames already queued, spooling and sending them before the spool is finalised", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    const held = harness.holdNext("recoveryAudio.accept");
    await harness.emitFrames(1, 2, 3);
    void harness.controller.toggle();
    await flush();
    expect(harness.phase).toBe("recording");
    held.release();
    await flush();
    expect(harness.sentFrames).toEqual([1, 2, 3]);
    expect(harness.callsOf("capture.stop", "recoveryAudio.accept", "recoveryAudio.finalize", "stream.stop")).toEqual([
      "recoveryAudio.accept",
      "capture.stop",
      "recoveryAudio.accept",
      "recoveryAudio.accept",
      "recoveryAudio.finalize",
      `stream.stop ${SESSION_ID}`,
    ]);
    expect(harness.phase).toBe("processing");
  });

  it("keeps recording while the late audio of what was said before the stop arrives", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await harness.emitFrames(1);
    const late = harness.holdNext("capture.catchUp");
    void harness.controller.toggle();
    await late.reached;
    await harness.emitFrames(2, 3);
    expect([harness.phase, harness.recordingFlags.at(-1)]).toEqual(["recording", true]);
    expect(harness.callsOf("capture.stop")).toEqual([]);
    late.release();
    await flush();
    expect(harness.sentFrames).toEqual([1, 2, 3]);
    expect(harness.spooledFrames).toEqual([1, 2, 3]);
    expect(harness.callsOf("capture.catchUp", "nativeState.setRecordingActive false", "capture.stop")).toEqual([
      "capture.catchUp",
      "nativeState.setRecordingActive false",
      "capture.stop",
    ]);
    expect(harness.phase).toBe("processing");
  });

  it("runs once when stop is asked twice", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await Promise.all([harness.controller.stop(), harness.controller.stop()]);
    expect(harness.callsOf("capture.stop", "recoveryAudio.finalize", "stream.stop")).toEqual([
      "capture.stop",
      "recoveryAudio.finalize",
      `stream.stop ${SESSION_ID}`,
    ]);
  });

  it("gives up waiting for the final after the processing time-out", async () => {
    vi.useFakeTimers();
    const harness = new DictationHarness();
    await processing(harness);
    await vi.advanceTimersByTimeAsync(44_999);
    expect(harness.phase).toBe("processing");
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "hello world",
      error: { code: "stream_failed", message: PROCESSING_TIMEOUT_MESSAGE },
    });
    expect(harness.markedRecoverable).toEqual([{ sessionId: SESSION_ID, reason: "stream_error" }]);
  });
});

describe("failures at each awaited step", () => {
  type Scenario = (harness: DictationHarness) => Promise<void>;
  const start: Scenario = (harness) => harness.toggle();
  const frames: Scenario = async (harness) => {
    await harness.startRecording();
    await harness.emitFrames(1, 2);
  };
  const transcript: Scenario = async (harness) => {
    await harness.startRecording();
    await harness.transcript(1, "hello");
  };
  const stop: Scenario = async (harness) => {
    await recordingWithTranscript(harness);
    await harness.toggle();
  };
  const finalStep: Scenario = async (harness) => {
    await processing(harness);
    await harness.sendFinal(final({ asrText: "hello world", polishedText: "Hello world." }));
  };

  it.each<[string, string, Scenario, "durable_write_failed" | "stream_error", string | undefined, boolean]>([
    // step, the failing operation, what runs, reason, fallback text, spool marked recoverable
    ["journal session creation", "journal.createSession", start, "durable_write_failed", undefined, false],
    ["stream connect", "stream.connect", start, "stream_error", undefined, false],
    ["stream start", "stream.start", start, "stream_error", undefined, false],
    ["recovery audio start", "recoveryAudio.start", start, "durable_write_failed", undefined, false],
    ["capture start", "capture.start", start, "stream_error", undefined, true],
    ["recording flag", "nativeState.setRecordingActive", start, "stream_error", undefined, true],
    ["spooling a frame", "recoveryAudio.accept", frames, "durable_write_failed", undefined, true],
    ["sending a frame", "stream.sendAudio", frames, "stream_error", undefined, true],
    [
      "journaling a transcript",
      "journal.appendEvent transcript_revision",
      transcript,
      "durable_write_failed",
      undefined,
      true,
    ],
    ["finalising the recovery audio", "recoveryAudio.finalize", stop, "durable_write_failed", "hello world", true],
    ["sending the stop command", "stream.stop", stop, "stream_error", "hello world", true],
    ["journaling asr_final", "journal.appendEvent asr_final", finalStep, "durable_write_failed", "Hello world.", true],
    [
      "journaling corrected_final",
      "journal.appendEvent corrected_final",
      finalStep,
      "durable_write_failed",
      "Hello world.",
      true,
    ],
    [
      "finalising the journal session",
      "journal.finalizeSession",
      finalStep,
      "durable_write_failed",
      "Hello world.",
      true,
    ],
  ])(
    "a failure of %s ends the session as recoverable with the fallback card",
    async (_step, operation, scenario, reason, fallbackText, spoolMarked) => {
      const harness = new DictationHarness();
      harness.failNext(operation, `${operation} failed`);
      await scenario(harness);
      await flush();
      const state = harness.controller.getState();
      expect(state.phase).toBe("fallback");
      expect(state.error).toEqual({ code: "stream_failed", message: `${operation} failed` });
      expect(state.fallbackText).toBe(fallbackText);
      const journalCreated = operation !== "journal.createSession";
      expect(harness.markedRecoverable).toEqual(journalCreated ? [{ sessionId: SESSION_ID, reason }] : []);
      expect(harness.callsOf("recoveryAudio.markRecoverable")).toHaveLength(spoolMarked ? 1 : 0);
      expect(harness.recordingFlags.at(-1) ?? false).toBe(false);
      expect(harness.inserted).toEqual([]);
      expect(harness.finalized).toEqual([]);
      expect(harness.controller.getPersistedSessionId()).toBeNull();
      // Nothing of the failed session acts any more.
      const before = harness.calls.length;
      await harness.transcript(9, "late");
      await harness.sendFinal(final());
      await harness.streamError("late error");
      expect(harness.calls.slice(before)).toEqual([]);
      expect(harness.controller.getState()).toBe(state);
    },
  );

  it("spools the frames still queued at a failure without sending them", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    const held = harness.holdNext("recoveryAudio.accept");
    await harness.emitFrames(1, 2, 3);
    await harness.streamError("Murla 流式 API 连接已断开");
    held.release();
    await flush();
    expect(harness.spooledFrames).toEqual([1, 2, 3]);
    expect(harness.sentFrames).toEqual([]);
    expect(harness.phase).toBe("fallback");
  });

  type Interruption = "cleanup" | "a server error";
  const interruptions: Record<Interruption, (harness: DictationHarness) => Promise<unknown>> = {
    cleanup: (harness) => harness.controller.cleanup(),
    "a server error": (harness) => harness.streamError("server gone"),
  };
  const cleanup: Interruption = "cleanup";
  const serverError: Interruption = "a server error";

  /** Holds the operation, interrupts the session there, then lets the held operation finish. */
  async function interruptAt(
    harness: DictationHarness,
    operation: string,
    interrupt: Interruption,
    run: () => Promise<unknown>,
  ) {
    const held = harness.holdNext(operation);
    void run();
    await held.reached;
    await flush();
    // The termination may itself wait for the held step (the spool start), so it is not awaited here.
    const interrupted = interruptions[interrupt](harness);
    await flush();
    const state = harness.controller.getState();
    const settled = harness.calls.length;
    held.release();
    await interrupted;
    await flush();
    return { state, settled };
  }

  it.each<[string, Interruption, string[]]>([
    // held operation, what interrupts it, the journal's recoverable marks
    ["targetContext.capture", cleanup, []],
    ["permissions.read", cleanup, []],
    ["journal.createSession", cleanup, ["app_cleanup"]],
    ["stream.connect", cleanup, ["app_cleanup"]],
    ["stream.start", cleanup, ["app_cleanup"]],
    ["recoveryAudio.start", cleanup, ["app_cleanup"]],
    ["capture.start", cleanup, ["app_cleanup"]],
  ])("a start held at %s and interrupted by %s goes no further", async (operation, interrupt, marks) => {
    const harness = new DictationHarness();
    const { settled } = await interruptAt(harness, operation, interrupt, () => harness.controller.toggle());
    expect(harness.phase).toBe("idle");
    expect(harness.markedRecoverable.map((mark) => mark.reason)).toEqual(marks);
    const after = harness.calls.slice(settled);
    for (const call of ["stream.connect", "capture.start", "nativeState.setRecordingActive true"]) {
      if (!harness.calls.slice(0, settled).includes(call)) expect(after).not.toContain(call);
    }
    expect(harness.callsOf("recoveryAudio.markRecoverable")).toHaveLength(
      operation === "recoveryAudio.start" || operation === "capture.start" ? 1 : 0,
    );
    expect(harness.recordingFlags).not.toContain(true);
    // The microphone opened at the tap is closed whatever step was running.
    expect(harness.calls[0]).toBe("capture.open");
    expect(harness.callsOf("capture.stop").length).toBeGreaterThan(0);
  });

  it.each([
    ["journal.createSession", "disk full"],
    ["stream.connect", "无法连接 Murla 流式 API"],
    ["stream.start", "Murla 流式 API 未初始化"],
    ["recoveryAudio.start", "recovery_audio_spool_already_started"],
  ])("a start that fails at %s closes the microphone it opened at the tap", async (operation, message) => {
    const harness = new DictationHarness();
    harness.failNext(operation, message);
    await harness.toggle();
    expect(harness.phase).toBe("fallback");
    expect(harness.calls[0]).toBe("capture.open");
    expect(harness.callsOf("capture.stop")).toHaveLength(1);
    expect(harness.callsOf("capture.start")).toEqual([]);
  });

  it.each<[string, string, Interruption, Scenario]>([
    ["a transcript append", "journal.appendEvent transcript_revision", cleanup, transcript],
    ["the asr_final append", "journal.appendEvent asr_final", cleanup, finalStep],
    ["the journal finalisation", "journal.finalizeSession", cleanup, finalStep],
    ["the insertion", "paste.insert", cleanup, finalStep],
    ["the spool finalisation", "recoveryAudio.finalize", serverError, stop],
  ])(
    "a session interrupted during %s does not change the state afterwards",
    async (_case, operation, interrupt, scenario) => {
      const harness = new DictationHarness();
      const { state, settled } = await interruptAt(harness, operation, interrupt, () => scenario(harness));
      expect(harness.controller.getState()).toBe(state);
      expect(harness.calls.slice(settled).filter((call) => !call.startsWith("recoveryAudio.accept"))).toEqual([]);
      expect(state.phase).toBe(interrupt === cleanup ? "idle" : "fallback");
    },
  );
});

describe("toggles in each state", () => {
  it("a toggle while preparing stops the dictation as soon as capture is ready", async () => {
    const harness = new DictationHarness();
    const held = harness.holdNext("capture.start");
    void harness.controller.toggle();
    await flush();
    expect(harness.phase).toBe("preparing");
    await harness.toggle();
    expect(harness.callsOf("capture.stop")).toEqual([]);
    held.release();
    await flush();
    expect(harness.phases).toEqual(["idle", "preparing", "recording", "processing"]);
    expect(harness.callsOf("stream.stop")).toEqual([`stream.stop ${SESSION_ID}`]);
  });

  it.each<[string, (harness: DictationHarness) => Promise<void>]>([
    ["processing", processing],
    [
      "a claimed final being inserted",
      async (harness) => {
        harness.holdNext("paste.insert");
        await processing(harness);
        await harness.sendFinal(final());
      },
    ],
  ])("a toggle during %s does nothing", async (_case, reach) => {
    const harness = new DictationHarness();
    await reach(harness);
    const calls = harness.calls.length;
    const state = harness.controller.getState();
    await harness.toggle();
    expect(harness.calls.length).toBe(calls);
    expect(harness.controller.getState()).toBe(state);
  });

  it("a toggle on the fallback card starts a new session; the old one cannot touch it", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    const oldHandlers = harness.handlers;
    await harness.streamError("Murla 流式 API 连接已断开");
    expect(harness.phase).toBe("fallback");
    await harness.toggle();
    expect(harness.controller.getState()).toMatchObject({ phase: "recording", sessionId: SECOND_SESSION_ID });
    oldHandlers?.onTranscript({ text: "stale", revision: 7, durationSec: 1 });
    oldHandlers?.onFinal(final({ asrText: "stale" }));
    oldHandlers?.onError("stale error");
    await flush();
    expect(harness.controller.getState()).toMatchObject({ phase: "recording", sessionId: SECOND_SESSION_ID });
    expect(harness.controller.getState().partialText).toBeUndefined();
    expect(harness.callsOf(`journal.createSession`)).toEqual([
      `journal.createSession ${SESSION_ID}`,
      `journal.createSession ${SECOND_SESSION_ID}`,
    ]);
  });

  it("a second dictation after an inserted one starts a new session whose spool counts its frames from 1", async () => {
    const harness = new DictationHarness();
    await processing(harness);
    await harness.sendFinal(final());
    await harness.toggle();
    expect(harness.controller.getState()).toEqual({ phase: "recording", sessionId: SECOND_SESSION_ID });
    // The capture goes on numbering: frames 3 and 4 are the second session's first two.
    await harness.emitFrames(3, 4);
    expect(harness.spooledFrames).toEqual([1, 2, 1, 2]);
    expect(harness.sentFrames).toEqual([1, 2, 3, 4]);
  });

  it("a denied microphone idles with the permission error and never opens a session", async () => {
    const harness = new DictationHarness({ microphone: "denied" });
    await harness.toggle();
    expect(harness.controller.getState()).toEqual({
      phase: "idle",
      error: { code: "permission_denied", message: "permission_denied", permission: "microphone" },
    });
    // The microphone opened at the tap is closed again.
    expect(harness.calls).toEqual([
      "capture.open",
      "targetContext.capture",
      "permissions.read",
      "capture.stop",
      "nativeState.setRecordingActive false",
    ]);
  });

  it("a failed target capture is ignored", async () => {
    const harness = new DictationHarness();
    harness.failNext("targetContext.capture", "no window");
    await harness.toggle();
    expect(harness.phase).toBe("recording");
  });
});

describe("once the final is claimed the connection may go", () => {
  it.each<[string, (harness: DictationHarness) => Promise<void>, string]>([
    [
      "the server closes the socket during the asr_final write",
      (harness) => harness.streamError("Murla 流式 API 连接已断开"),
      "journal.appendEvent asr_final",
    ],
    [
      "an ended stream is reported during the finalisation",
      (harness) => harness.streamError("语音流已结束，但未返回识别结果"),
      "journal.finalizeSession",
    ],
    [
      "the server closes the socket during the insertion",
      (harness) => harness.streamError("Murla 流式 API 连接已断开"),
      "paste.insert",
    ],
  ])("%s: the dictation still completes", async (_case, fail, held) => {
    const harness = new DictationHarness();
    await processing(harness);
    const hold = harness.holdNext(held);
    await harness.sendFinal(final());
    await fail(harness);
    hold.release();
    await flush();
    expect(harness.inserted).toEqual(["hello world"]);
    expect(harness.finalized).toHaveLength(1);
    expect(harness.markedRecoverable).toEqual([]);
    expect(harness.controller.getState()).toMatchObject({ phase: "idle", lastText: "hello world" });
  });

  it("a final that arrives during the stop sequence survives a refused stop command", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    const held = harness.holdNext("recoveryAudio.finalize");
    harness.failNext("stream.stop", "Murla 流式 API 未连接");
    await harness.toggle();
    await harness.sendFinal(final());
    await harness.streamError("Murla 流式 API 连接已断开");
    held.release();
    await flush();
    expect(harness.inserted).toEqual(["hello world"]);
    expect(harness.markedRecoverable).toEqual([]);
  });

  it("the processing time-out does not fail a claimed final", async () => {
    vi.useFakeTimers();
    const harness = new DictationHarness();
    await processing(harness);
    const held = harness.holdNext("journal.appendEvent asr_final");
    await harness.sendFinal(final());
    await vi.advanceTimersByTimeAsync(60_000);
    held.release();
    await flush();
    expect(harness.inserted).toEqual(["hello world"]);
  });

  it("before the final is claimed a lost connection still fails the dictation", async () => {
    const harness = new DictationHarness();
    await processing(harness);
    await harness.streamError("Murla 流式 API 连接已断开");
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "hello world",
      error: { message: "Murla 流式 API 连接已断开" },
    });
  });
});

describe("the fallback card offers the latest journaled transcript", () => {
  // "please send the" is on screen; "please send the report to the team" is
  // being journaled when the stop lands, so it is journaled after it and
  // never shown. The card must offer what the journal holds.
  it.each<[string, (harness: DictationHarness) => Promise<void>, string]>([
    [
      "the connection drops after the write",
      (harness) => harness.streamError("Murla 流式 API 连接已断开"),
      "Murla 流式 API 连接已断开",
    ],
    ["the final never comes", async () => void (await vi.advanceTimersByTimeAsync(45_000)), PROCESSING_TIMEOUT_MESSAGE],
    ["the recovery audio cannot be finalised", async () => undefined, "spool full"],
  ])("%s", async (_case, fail, reason) => {
    vi.useFakeTimers();
    const harness = new DictationHarness();
    await harness.startRecording();
    await harness.transcript(1, "please send the");
    const held = harness.holdNext("journal.appendEvent transcript_revision");
    await harness.transcript(2, "please send the report to the team");
    if (reason === "spool full") harness.failNext("recoveryAudio.finalize", reason);
    await harness.toggle();
    expect(harness.phase).toBe("processing");
    held.release();
    await flush();
    await fail(harness);
    await flush();
    expect(harness.journalLines()).toContain("transcript_revision:2 please send the report to the team");
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "please send the report to the team",
      error: { message: reason },
    });
    vi.useRealTimers();
  });

  it("a drop while the last write is in flight offers that text once it is journaled", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await harness.transcript(1, "please send the");
    const held = harness.holdNext("journal.appendEvent transcript_revision");
    await harness.transcript(2, "please send the report to the team");
    await harness.streamError("Murla 流式 API 连接已断开");
    held.release();
    await flush();
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "please send the report to the team",
    });
  });

  it("a transcript that was never journaled is not offered", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await harness.transcript(1, "please send the");
    harness.failNext("journal.appendEvent transcript_revision", "disk full");
    await harness.transcript(2, "please send the report");
    await flush();
    expect(harness.controller.getState()).toMatchObject({
      phase: "fallback",
      fallbackText: "please send the",
      error: { message: "disk full" },
    });
  });
});

describe("cancel, cleanup and permanent cancellation", () => {
  it("cleanup while recording keeps the session recoverable and resets", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    await harness.controller.cleanup();
    expect(harness.controller.getState()).toEqual({ phase: "idle" });
    expect(
      harness.callsOf("capture.stop", "stream.close", "recoveryAudio.markRecoverable", "journal.markRecoverable"),
    ).toEqual(["capture.stop", "stream.close", "recoveryAudio.markRecoverable", "journal.markRecoverable app_cleanup"]);
  });

  it("cancel on the fallback card does nothing; cleanup without a session still stops everything", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    await harness.streamError("lost");
    const calls = harness.calls.length;
    await harness.controller.cancel();
    expect(harness.calls.length).toBe(calls);
    expect(harness.phase).toBe("fallback");
    await harness.controller.cleanup();
    expect(harness.calls.slice(calls)).toEqual([
      "capture.stop",
      "stream.close",
      "nativeState.setRecordingActive false",
    ]);
    expect(harness.phase).toBe("idle");
  });

  it("permanent cancellation while recording stops the capture, processes no final and deletes the session", async () => {
    const harness = new DictationHarness();
    await recordingWithTranscript(harness);
    const status = await harness.controller.cancelPermanently();
    expect(status).toMatchObject({
      sessionId: SESSION_ID,
      state: "deleting",
      deletionState: "local_deleted_cloud_pending",
    });
    await harness.sendFinal(final());
    expect(
      harness.callsOf("capture.stop", "stream.close", "journal.requestPermanentDeletion", "recoveryAudio.purge"),
    ).toEqual(["capture.stop", "stream.close", "journal.requestPermanentDeletion", "recoveryAudio.purge"]);
    expect(harness.inserted).toEqual([]);
    expect(harness.journalLines().some((line) => line.startsWith("asr_final"))).toBe(false);
    expect(harness.controller.getState()).toEqual({ phase: "idle" });
    expect(harness.markedRecoverable).toEqual([]);
  });

  it.each<[string, Record<string, string>]>([
    ["another session", { sessionId: SECOND_SESSION_ID }],
    ["a session not deleting", { state: "completed" }],
    ["a sync state not pending", { syncState: "safe" }],
    ["a deletion state not cloud pending", { deletionState: "retained" }],
  ])("refuses a deletion status of %s", async (_case, change) => {
    const harness = new DictationHarness({
      deletionStatus: (sessionId) => ({
        sessionId,
        state: "deleting",
        syncState: "pending",
        deletionState: "local_deleted_cloud_pending",
        ...change,
      }),
    });
    await harness.startRecording();
    await expect(harness.controller.cancelPermanently()).rejects.toThrow("input_permanent_deletion_not_committed");
    expect(harness.callsOf("recoveryAudio.purge")).toEqual([]);
  });

  it("refuses another id than the current session's, and one that differs from the deletion under way", async () => {
    const harness = new DictationHarness();
    await harness.startRecording();
    await expect(harness.controller.cancelPermanently(SECOND_SESSION_ID)).rejects.toThrow(
      "input_permanent_deletion_session_mismatch",
    );
    const held = harness.holdNext("journal.requestPermanentDeletion");
    const first = harness.controller.cancelPermanently(SESSION_ID);
    await flush();
    expect(harness.controller.getPermanentDeletionSessionId()).toBe(SESSION_ID);
    await expect(harness.controller.cancelPermanently(SECOND_SESSION_ID)).rejects.toThrow(
      "input_permanent_deletion_session_mismatch",
    );
    const again = harness.controller.cancelPermanently(SESSION_ID);
    held.release();
    expect(await again).toEqual(await first);
    expect(harness.callsOf("journal.requestPermanentDeletion")).toHaveLength(1);
    expect(harness.controller.getPermanentDeletionSessionId()).toBeNull();
  });

  it("without a journal session there is nothing to delete", async () => {
    const harness = new DictationHarness();
    harness.holdNext("journal.createSession");
    void harness.controller.toggle();
    await flush();
    expect(await harness.controller.cancelPermanently()).toBeNull();
    expect(harness.callsOf("journal.requestPermanentDeletion")).toEqual([]);
    expect(harness.phase).toBe("idle");
  });

  it("does not purge the spool of an earlier session when this one never started its own", async () => {
    const harness = new DictationHarness();
    await processing(harness);
    await harness.sendFinal(final());
    harness.holdNext("stream.connect");
    void harness.controller.toggle();
    await flush();
    const status = await harness.controller.cancelPermanently();
    expect(status).toMatchObject({ sessionId: SECOND_SESSION_ID });
    expect(harness.callsOf("recoveryAudio.purge")).toEqual([]);
  });
});
