// Promotion of a running dictation into a meeting and local meeting mode, on
// the real meeting controller with its promotion module plugged in (as the
// runtime does; the product never drives it, automatic promotion being off).

import { describe, expect, it } from "vitest";
import { createMeetingPromotion } from "./promotion";
import {
  INPUT_SESSION_ID,
  MEETING_ID,
  createHarness,
  flush,
  type Harness,
} from "../../test/support/meeting-controller-fakes";

type Answer = "accept" | "mismatch" | "silent";

function setup(
  answer: Answer,
  drain: () => Promise<unknown> = async () => ({ text: "我们先看预算", revision: 4, durationSec: 181.5 }),
) {
  let h: Harness | null = null;
  h = createHarness({
    createMeetingId: () => MEETING_ID,
    isPromotionSupported: () => true,
    drainInputSnapshot: () => drain(),
    createPromotion: (core) => createMeetingPromotion(core, { pause: (reason) => h!.controller.pause(reason) }),
  });
  const harness = h;
  const promotes: string[] = [];
  const client = Object.assign(harness.service.newClient(), {
    promoteToMeeting(inputSessionId: string, meetingId: string, elapsedMs: number) {
      promotes.push(`${inputSessionId} ${meetingId} ${elapsedMs}`);
      if (answer === "silent") return;
      const boundary = answer === "accept" ? harness.owner.nextFrameSeq() - 1 : 999;
      queueMicrotask(
        () =>
          void harness.controller.handleStreamEvent({
            type: "meeting_promotion_accepted",
            meetingId,
            segmentId: `${meetingId}-segment-0`,
            boundaryFrameSeq: boundary,
            durationSec: elapsedMs / 1000,
          }),
      );
    },
  });
  harness.lease.current = client;
  const dictationFrames: number[] = [];
  return { h: harness, client, promotes, dictationFrames };
}

async function promoteRunningDictation(t: ReturnType<typeof setup>) {
  await t.h.owner.start(undefined, { accept: (frame) => void t.dictationFrames.push(frame.seq) });
  t.h.microphone.speak(3);
  await t.h.controller.prepare(INPUT_SESSION_ID, "我们先看");
  const promotion = t.h.controller.promote(INPUT_SESSION_ID, 180_000);
  await t.h.clock.advance(0);
  return promotion;
}

describe("meeting promotion", () => {
  it("hands the capture to the meeting at the accepted boundary frame", async () => {
    const t = setup("accept");
    await expect(promoteRunningDictation(t)).resolves.toEqual({ mode: "online" });
    expect(t.promotes).toEqual([`${INPUT_SESSION_ID} ${MEETING_ID} 180000`]);
    const stored = await t.h.stored();
    expect(stored.session).toMatchObject({ status: "recording", inputSessionId: INPUT_SESSION_ID });
    expect(stored.segments[0]).toMatchObject({ draftText: "我们先看", endOffsetMs: 180_000, status: "draft" });
    expect(t.h.windowCalls).toContain(`prepare:${MEETING_ID}`);
    t.h.microphone.speak(2);
    await flush();
    expect(t.dictationFrames).toEqual([1, 2, 3]);
    expect(t.client.sent.map((frame) => frame.seq)).toEqual([4, 5]);
    expect(t.h.published.at(-1)).toMatchObject({ status: "recording", transcript: "我们先看" });
  });

  it("continues locally with the reason when the acceptance names another boundary frame", async () => {
    const t = setup("mismatch");
    await expect(promoteRunningDictation(t)).resolves.toEqual({
      mode: "local",
      reasonCode: "promotion_boundary_mismatch",
    });
    const stored = await t.h.stored();
    expect(stored.session.status).toBe("meeting_local");
    expect(stored.segments[0]).toMatchObject({
      draftText: "我们先看预算",
      transcriptRevision: 4,
      endOffsetMs: 181_500,
    });
    expect(t.h.journal.events).toEqual([{ eventType: "transcript_revision", revision: 4, text: "我们先看预算" }]);
    // The barrier was rolled back: the dictation keeps the microphone.
    t.h.microphone.speak(1);
    await flush();
    expect(t.dictationFrames).toEqual([1, 2, 3, 4]);
    expect(t.client.sent).toEqual([]);
    expect(t.h.published.at(-1)).toMatchObject({ status: "meeting_local", networkState: "offline" });
  });

  it("times out a silent service into local mode", async () => {
    const t = setup("silent");
    const promotion = promoteRunningDictation(t);
    await t.h.clock.advance(5_000);
    await expect(promotion).resolves.toEqual({ mode: "local", reasonCode: "meeting_promotion_timeout" });
  });

  it("journals each local transcript revision once, ignores older ones and checkpoints it as stable text", async () => {
    const t = setup("mismatch");
    await promoteRunningDictation(t);
    const transcript = { text: "我们先看预算，然后排期", revision: 5, durationSec: 190 };
    await t.h.controller.handleLegacyTranscript(transcript);
    await t.h.controller.handleLegacyTranscript(transcript);
    await t.h.controller.handleLegacyTranscript({ text: "旧的", revision: 3, durationSec: 170 });
    await flush();
    expect(t.h.journal.events.map((event) => event.revision)).toEqual([4, 5]);
    const stored = await t.h.stored();
    expect(stored.segments[0]).toMatchObject({
      stableText: "我们先看预算，然后排期",
      draftText: "",
      transcriptRevision: 5,
      endOffsetMs: 190_000,
    });
    expect(t.h.published.at(-1)).toMatchObject({ status: "meeting_local", transcript: "我们先看预算，然后排期" });
  });

  it("stops a local meeting through the input session's finalisation", async () => {
    const t = setup("mismatch");
    await promoteRunningDictation(t);
    await t.h.controller.stop();
    expect(t.h.finalized).toEqual([INPUT_SESSION_ID]);
    expect((await t.h.stored()).session).toMatchObject({ status: "completed" });
    expect(t.h.published.at(-1)).toMatchObject({ status: "completed" });
  });

  it("leaves the meeting recoverable with promotion_disposed when disposed during the local fallback", async () => {
    let release: (value: unknown) => void = () => undefined;
    const t = setup("mismatch", () => new Promise((resolve) => (release = resolve)));
    const promotion = promoteRunningDictation(t);
    await flush();
    const disposed = t.h.controller.dispose();
    release({ text: "说到一半", revision: 2, durationSec: 100 });
    await expect(promotion).rejects.toThrow("meeting_disposed");
    await disposed.catch(() => undefined);
    expect((await t.h.stored()).session).toMatchObject({ status: "recoverable", recoveryReason: "promotion_disposed" });
    expect(t.h.journal.events).toEqual([]);
  });

  it("refuses a second meeting for another input session and answers the running promotion again", async () => {
    const t = setup("accept");
    await t.h.owner.start(undefined, { accept: () => undefined });
    await t.h.controller.prepare(INPUT_SESSION_ID, "");
    await t.h.controller.prepare(INPUT_SESSION_ID, "again");
    await expect(t.h.controller.prepare("99999999-3333-4444-8555-666666666666", "")).rejects.toThrow(
      "meeting_already_prepared",
    );
    const first = t.h.controller.promote(INPUT_SESSION_ID, 1000);
    expect(t.h.controller.promote(INPUT_SESSION_ID, 1000)).toBe(first);
    await t.h.clock.advance(0);
    await expect(first).resolves.toEqual({ mode: "online" });
    expect(t.promotes).toHaveLength(1);
  });
});
