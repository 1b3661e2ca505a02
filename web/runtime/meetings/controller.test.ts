import { describe, expect, it } from "vitest";
import {
  buildMeetingSnapshot,
  MEETING_AUDIO_FAILURE_MESSAGE,
  reduceMeetingStatus,
  type MeetingDetail,
  type MeetingRuntimeState,
  type MeetingStatus,
  type MeetingStatusEvent,
} from ".";
import {
  createHarness,
  flush,
  INPUT_SESSION_ID,
  MEETING_ID,
  OTHER_MEETING_ID,
  rejection,
  seedMeeting,
  startAccepted,
  startRecording,
} from "../../test/support/meeting-controller-fakes";

const ack = (first: number, last: number, segmentIndex: number) =>
  ({
    type: "meeting_audio_ack",
    meetingId: MEETING_ID,
    firstFrameSeq: first,
    lastFrameSeq: last,
    segmentId: `${MEETING_ID}-segment-${segmentIndex}`,
    segmentIndex,
  }) as const;

describe("meeting status reducer", () => {
  const M = MEETING_ID;
  const cases: [MeetingStatus, MeetingStatusEvent["type"], MeetingStatus][] = [
    ["promoting", "promotionAccepted", "recording"],
    ["recording", "promotionAccepted", "recording"],
    ["recording", "promotionContinuedLocally", "meeting_local"],
    ["paused", "promotionContinuedLocally", "paused"],
    ["recording", "pauseRequested", "paused"],
    ["reconnecting", "pauseRequested", "paused"],
    ["meeting_local", "pauseRequested", "paused"],
    ["recoverable", "pauseRequested", "recoverable"],
    ["paused", "continueRequested", "recording"],
    ["recoverable", "continueRequested", "recoverable"],
    ["paused", "continueLocalRequested", "meeting_local"],
    ["recording", "connectionLost", "reconnecting"],
    ["paused", "connectionLost", "paused"],
    ["reconnecting", "connectionRestored", "recording"],
    ["recoverable", "stopRequested", "finalizing"],
    ["finalizing", "stopRequested", "finalizing"],
    ["failed", "stopRequested", "failed"],
    ["finalizing", "finalizationCompleted", "completed"],
    ["paused", "startupRecovered", "recoverable"],
    ["recoverable", "startupRecovered", "recoverable"],
    ["completed", "stopRequested", "completed"],
    ["completed", "startupRecovered", "completed"],
  ];
  it.each(cases)("%s + %s -> %s", (status, type, expected) => {
    const event = { type, meetingId: M, reason: "why" } as MeetingStatusEvent;
    expect(reduceMeetingStatus({ meetingId: M, status }, event).status).toBe(expected);
  });

  it("ignores events of another meeting, stale frames and older local transcripts", () => {
    const state: MeetingRuntimeState = { meetingId: M, status: "recording", lastAudioFrameSeq: 7 };
    expect(reduceMeetingStatus(state, { type: "pauseRequested", meetingId: OTHER_MEETING_ID })).toBe(state);
    expect(reduceMeetingStatus(state, { type: "audioReceived", meetingId: M, frameSeq: 7 })).toBe(state);
    expect(reduceMeetingStatus(state, { type: "audioReceived", meetingId: M, frameSeq: 8 }).lastAudioFrameSeq).toBe(8);
    const local: MeetingRuntimeState = { meetingId: M, status: "meeting_local", transcriptRevision: 4 };
    const event = { type: "localTranscriptPersisted", meetingId: M, text: "x", durationSec: 1 } as const;
    expect(reduceMeetingStatus(local, { ...event, revision: 3 })).toBe(local);
    expect(reduceMeetingStatus(local, { ...event, revision: 4 }).transcript).toBe("x");
    const lost = reduceMeetingStatus(
      { meetingId: M, status: "promoting" },
      { type: "promotionContinuedLocally", meetingId: M, reason: "r" },
    );
    expect(lost).toMatchObject({ status: "meeting_local", recoveryReason: "r", networkState: "offline" });
  });

  it("builds the snapshot from the last segment, else the stored session, else the dictation draft", () => {
    const detail = {
      session: { durationSec: 9, audioCaptureEnabled: true },
      segments: [
        { segmentIndex: 0, stableText: "a", draftText: "b", endOffsetMs: 4000 },
        { segmentIndex: 2, stableText: "c", draftText: "d", endOffsetMs: 7250 },
      ],
    } as unknown as MeetingDetail;
    const recording = buildMeetingSnapshot(
      { meetingId: M, status: "reconnecting" },
      { detail, preparedDraft: "p", writerEnabled: false },
    );
    expect(recording).toMatchObject({
      durationSec: 7.25,
      segmentIndex: 2,
      transcript: "cd",
      networkState: "reconnecting",
      savingState: "saved",
      audioCaptureEnabled: false,
    });
    const bare = buildMeetingSnapshot(
      { meetingId: M, status: "recording" },
      { detail: null, preparedDraft: "p", writerEnabled: undefined },
    );
    expect(bare).toMatchObject({
      durationSec: 0,
      segmentIndex: 0,
      transcript: "p",
      networkState: "connected",
      audioCaptureEnabled: false,
    });
    const local = buildMeetingSnapshot(
      { meetingId: M, status: "meeting_local", transcript: "local" },
      { detail, preparedDraft: "", writerEnabled: undefined },
    );
    expect(local).toMatchObject({ transcript: "local", networkState: "offline", audioCaptureEnabled: true });
  });
});

describe("continue a stored meeting in a new segment", () => {
  it("starts the next segment at the stored duration with the capture's next frame, claimed and then released", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused", lastIndex: 2, durationSec: 125.4 });
    const expectedFirstFrame = h.owner.nextFrameSeq();

    await h.controller.startRecoveredMeeting(MEETING_ID, 3, 125_400);
    await flush();

    expect(h.service.starts).toEqual([
      { meetingId: MEETING_ID, segmentIndex: 3, startOffsetMs: 125_400, firstFrameSeq: expectedFirstFrame },
    ]);
    const stored = await h.stored();
    expect(stored.session).toMatchObject({ status: "recording", durationSec: 125.4 });
    expect(stored.session.recoveryClaimId).toBeUndefined();
    expect(stored.segments.map((s) => s.segmentIndex)).toEqual([0, 1, 2, 3]);
    expect(stored.segments[3]).toMatchObject({ startOffsetMs: 125_400, stableText: "", status: "draft" });
    expect(h.controller.getState()).toMatchObject({ meetingId: MEETING_ID, status: "recording", segmentIndex: 3 });
    expect(h.controller.getState().recoveryReason).toBeUndefined();
    expect(h.windowCalls).toEqual([`prepare:${MEETING_ID}`, `show:${MEETING_ID}`]);
    expect(h.published.at(-1)).toMatchObject({ status: "recording", segmentIndex: 3, networkState: "connected" });
    expect(h.owner.hasRunningCapture()).toBe(true);
  });

  it("stores the opened segment once and keeps recording when the service also announces it right after the acceptance", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "recoverable", lastIndex: 1, durationSec: 12.5 });
    h.service.behaviour.answerStart = (m) => {
      const accepted = {
        meetingId: m.meetingId,
        segmentId: `${m.meetingId}-segment-${m.segmentIndex}`,
        segmentIndex: m.segmentIndex,
      };
      const offsets = { startOffsetMs: m.startOffsetMs, firstFrameSeq: m.firstFrameSeq };
      return [
        { type: "meeting_start_accepted", ...accepted, ...offsets },
        { type: "meeting_segment_started", ...accepted, ...offsets },
      ];
    };

    await h.controller.startRecoveredMeeting(MEETING_ID, 2, 12_500);
    await flush();

    const stored = await h.stored();
    expect(stored.session).toMatchObject({ status: "recording" });
    expect(stored.session.recoveryClaimId).toBeUndefined();
    expect(stored.segments.map((s) => [s.segmentIndex, s.status])).toEqual([
      [0, "final"],
      [1, "final"],
      [2, "draft"],
    ]);
    expect(h.controller.getState()).toMatchObject({ status: "recording", segmentIndex: 2 });
  });

  it("rolls back to the initial status without a claim when the start acknowledgement names another segment", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "recoverable", lastIndex: 1 });
    h.service.behaviour.answerStart = (m) => ({
      type: "meeting_start_accepted",
      meetingId: m.meetingId,
      segmentId: "x",
      segmentIndex: m.segmentIndex + 1,
      startOffsetMs: m.startOffsetMs,
      firstFrameSeq: m.firstFrameSeq,
    });

    expect(await rejection(h.controller.startRecoveredMeeting(MEETING_ID, 2, 12_500))).toBe("meeting_start_mismatch");

    const stored = await h.stored();
    expect(stored.session).toMatchObject({ status: "recoverable", recoveryReason: "recovery_start_failed" });
    expect(stored.session.recoveryClaimId).toBeUndefined();
    expect(h.service.clients[0]?.closed).toBe(true);
    expect(h.controller.getState().status).toBe("recoverable");
    // The capture reservation was given back: a dictation may capture again.
    await expect(h.owner.start(undefined, { accept: () => undefined })).resolves.toBeUndefined();
  });

  it("fails and shows the stored meeting when the meetings page changes it during a continue", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused", lastIndex: 0 });
    h.service.behaviour.answerStart = null;
    const completedMeanwhile = h.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500);
    await flush();
    expect((await h.stored()).session.status).toBe("reconnecting");
    await h.store.transition({
      meetingId: MEETING_ID,
      status: "completed",
      durationSec: 12.5,
      updatedAt: 1,
      endedAt: 1,
    });
    h.service.clients[0]?.emit(startAccepted(1, 12_500));
    expect(await rejection(completedMeanwhile)).toBe("meeting_recovery_terminal_completed");
    expect(h.controller.getState().status).toBe("completed");
    expect(h.published.at(-1)?.status).toBe("completed");

    // The page replaces the claim right after the controller stored the recording.
    const g = createHarness();
    await seedMeeting(g.store, { status: "paused", lastIndex: 0 });
    const transition = g.store.transition.bind(g.store);
    g.store.transition = async (update) => {
      const answer = await transition(update);
      if (update.status === "recording" && update.recoveryClaimId !== undefined) {
        await transition({
          meetingId: MEETING_ID,
          status: "paused",
          recoveryClaimId: "eeeeeeee-0000-4000-8000-000000000000",
          durationSec: 12.5,
          updatedAt: 2,
          recoveryReason: "page_paused",
        });
      }
      return answer;
    };
    expect(await rejection(g.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500))).toBe(
      "meeting_recovery_claim_lost",
    );
    expect(g.controller.getState()).toMatchObject({ status: "paused", recoveryReason: "page_paused" });
    expect((await g.stored()).session.recoveryClaimId).toBe("eeeeeeee-0000-4000-8000-000000000000");
    expect(g.owner.hasRunningCapture()).toBe(false);
  });

  it("refuses what cannot be continued", async () => {
    const cases: { name: string; seed: Parameters<typeof seedMeeting>[1]; code: string; before?: "other-meeting" }[] = [
      { name: "a completed meeting", seed: { status: "completed" }, code: "meeting_not_recoverable" },
      { name: "a recording meeting", seed: { status: "recording" }, code: "meeting_not_recoverable" },
      { name: "no input session", seed: { inputSessionId: null }, code: "meeting_input_session_missing" },
      {
        name: "a claim held by someone",
        seed: { claim: "dddddddd-0000-4000-8000-000000000000" },
        code: "meeting_recovery_claim_lost",
      },
      { name: "while another meeting runs", seed: {}, code: "meeting_already_prepared", before: "other-meeting" },
    ];
    for (const c of cases) {
      const h = createHarness();
      await seedMeeting(h.store, c.seed);
      if (c.before === "other-meeting") {
        await seedMeeting(h.store, { meetingId: OTHER_MEETING_ID });
        await h.controller.startRecoveredMeeting(OTHER_MEETING_ID, 1, 12_500);
        h.owner.pause();
      }
      expect(await rejection(h.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500)), c.name).toBe(c.code);
      expect(
        h.service.starts.filter((s) => s.meetingId === MEETING_ID),
        c.name,
      ).toEqual([]);
    }
    const h = createHarness();
    expect(await rejection(h.controller.startRecoveredMeeting(MEETING_ID, 1, 0))).toBe("meeting_not_found");
    expect(await rejection(h.controller.continueRecording())).toBe("meeting_not_prepared");
  });

  it("fails a connection without the meeting protocol and gives the meeting back", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    h.service.behaviour.capabilities = { meetingPromotionV1: true, sequencedAudioV1: false };
    expect(await rejection(h.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500))).toBe(
      "meeting_protocol_unsupported",
    );
    expect((await h.stored()).session).toMatchObject({ status: "paused", recoveryReason: "recovery_start_failed" });
  });

  it("times out a start the service never acknowledges", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    h.service.behaviour.answerStart = null;
    const continuing = rejection(h.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500));
    await h.clock.advance(4_999);
    expect((await h.stored()).session.status).toBe("reconnecting");
    await h.clock.advance(1);
    expect(await continuing).toBe("meeting_start_timeout");
    expect((await h.stored()).session.status).toBe("paused");
  });
});

describe("control chain", () => {
  it("runs control operations one after another and a failure does not block the next", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    h.service.behaviour.answerStart = null;
    const order: string[] = [];
    const start = h.controller.startRecoveredMeeting(MEETING_ID, 1, 12_500).then(() => order.push("start"));
    const pause = h.controller.pause().then(() => order.push("pause"));
    const failing = h.controller
      .startRecoveredMeeting(OTHER_MEETING_ID, 1, 0)
      .catch((e: Error) => order.push(e.message));
    const stop = h.controller.stop().then(() => order.push("stop"));
    await flush();
    expect(order).toEqual([]);
    expect(h.lease.current).toBeNull();

    h.service.clients[0]?.emit(startAccepted(1, 12_500));
    await Promise.all([start, pause, failing, stop]);
    expect(order).toEqual(["start", "pause", "meeting_not_found", "stop"]);
    expect(h.service.clients[0]?.commands).toEqual(["start", "pause", "stop"]);
    expect((await h.stored()).session.status).toBe("completed");
  });

  it("refuses queued operations once disposal or a permanent cancellation was asked for", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    await startRecording(h);
    let release!: () => void;
    const deletion = h.controller.cancelPermanently(MEETING_ID, async (id) => {
      await new Promise<void>((resolve) => (release = resolve));
      return { sessionId: id, state: "deleting", syncState: "pending", deletionState: "local_deleted_cloud_pending" };
    });
    await flush();
    expect(await rejection(h.controller.pause())).toBe("meeting_permanent_cancel_pending");
    expect(await rejection(h.controller.stop())).toBe("meeting_permanent_cancel_pending");
    release();
    await deletion;

    await h.controller.dispose();
    expect(await rejection(h.controller.startRecoveredMeeting(MEETING_ID, 1, 0))).toBe("meeting_disposed");
    expect(h.controller.dispose()).toBe(h.controller.dispose());
  });
});

describe("audio, pause and stop", () => {
  it("sends numbered frames, applies an acknowledgement once and writes it to the segment file", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await h.controller.toggleAudioCapture();
    h.microphone.speak(10);
    expect(client.sent.map((f) => f.seq)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

    await client.emit(ack(1, 10, 1));
    await client.emit(ack(1, 10, 1));
    await flush();
    expect(h.audio.appendedBytes).toBe(32_000);
    expect(h.audio.calls).toEqual(["begin:1", "append:1"]);
    expect((await h.stored()).session.audioCaptureEnabled).toBe(true);
  });

  it("writes into the new segment's file when the audio is switched on as soon as a start shows recording", async () => {
    let toggle: (() => Promise<void>) | null = null;
    // Assigned by the window fake, so its type is not narrowed to the initial null.
    let toggled = null as Promise<void> | null;
    const h = createHarness({
      window: {
        prepare: () => undefined,
        show: () => undefined,
        hide: () => undefined,
        publish: (snapshot) => {
          if (snapshot.status === "recording" && toggled === null) toggled = toggle?.() ?? null;
        },
      },
    });
    toggle = () => h.controller.toggleAudioCapture();
    await seedMeeting(h.store, { status: "paused", lastIndex: 1 });
    const client = await startRecording(h);
    await toggled;
    h.microphone.speak(2);
    await client.emit(ack(1, 2, 2));
    await flush();

    expect(toggled).not.toBeNull();
    expect(h.audio.calls).toEqual(["begin:2", "append:2"]);
  });

  it("keeps recording text after an audio file fails, with the writer off and the message shown", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await h.controller.toggleAudioCapture();
    h.audio.failAppend = true;
    h.microphone.speak(2);
    await client.emit(ack(1, 2, 1));
    await flush();

    expect(h.controller.getState()).toMatchObject({ status: "recording", audioError: MEETING_AUDIO_FAILURE_MESSAGE });
    expect(h.published.at(-1)).toMatchObject({ audioCaptureEnabled: false, audioError: MEETING_AUDIO_FAILURE_MESSAGE });
    expect((await h.stored()).session.audioCaptureEnabled).toBe(false);
    h.microphone.speak(1);
    expect(client.sent.at(-1)?.seq).toBe(3);
  });

  it("pauses when 30 s of audio stay unacknowledged, and a continue opens the next segment on a new connection", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const first = await startRecording(h);
    h.microphone.speak(300); // 960,000 bytes: the buffer is full
    await flush();
    expect(h.controller.getState().status).toBe("recording");
    h.microphone.speak(1);
    await flush();

    expect(h.controller.getState()).toMatchObject({ status: "paused", recoveryReason: "reconnect_buffer_full" });
    expect((await h.stored()).session).toMatchObject({ status: "paused", recoveryReason: "reconnect_buffer_full" });
    expect(first.sent).toHaveLength(300);
    expect(first.commands).toEqual(["start", "pause"]);
    expect(h.owner.hasRunningCapture()).toBe(false);

    await h.controller.continueRecording();
    expect(h.service.starts.map((s) => s.segmentIndex)).toEqual([1, 2]);
    expect(h.lease.current).not.toBe(first);
    expect(h.controller.getState().status).toBe("recording");
  });

  it("continues after a pause when the paused segment's final is stored only once the continue has claimed the meeting", async () => {
    // The final the service sends for the paused segment waits for the journal
    // until the continue has claimed the meeting; its checkpoint then carries
    // the status the meeting had before, over the claim's "reconnecting".
    let releaseJournal = (): void => undefined;
    let journalHeld: Promise<void> | null = null;
    const h = createHarness({
      journal: {
        appendEvent: async () => {
          if (journalHeld !== null) await journalHeld;
        },
        markRecoverable: async () => undefined,
      },
    });
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await h.controller.pause();
    journalHeld = new Promise((resolve) => (releaseJournal = resolve));
    void client.emit({
      type: "meeting_segment_final",
      meetingId: MEETING_ID,
      segmentId: `${MEETING_ID}-segment-1`,
      segmentIndex: 1,
      stableText: "said before the pause",
      revision: 2,
      startOffsetMs: 12_500,
      endOffsetMs: 14_000,
    });
    await flush();

    const continuing = h.controller.continueRecording();
    await flush();
    expect((await h.stored()).session).toMatchObject({ status: "reconnecting", recoveryReason: "recovery_starting" });
    releaseJournal();
    await continuing;
    await flush();

    expect(h.controller.getState()).toMatchObject({ status: "recording", segmentIndex: 2 });
    const stored = await h.stored();
    expect(stored.session.status).toBe("recording");
    expect(stored.session.recoveryClaimId).toBeUndefined();
    expect(stored.segments[1]).toMatchObject({ stableText: "said before the pause", status: "final" });
    expect(h.service.starts.map((s) => s.segmentIndex)).toEqual([1, 2]);
  });

  it("stops: the service ends the meeting, the input session is finalised and the open audio file finished before completion", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await h.controller.toggleAudioCapture();
    h.microphone.speak(5);
    await client.emit(ack(1, 5, 1));
    h.log.length = 0;

    await h.controller.stop();

    expect(client.commands.at(-1)).toBe("stop");
    expect(h.finalized).toEqual([INPUT_SESSION_ID]);
    const stored = await h.stored();
    expect(stored.session).toMatchObject({ status: "completed", audioCaptureEnabled: false });
    expect(stored.session.endedAt).toBe(h.clock.now());
    const finished = h.log.indexOf("audio.finish:1");
    const completed = h.log.lastIndexOf("store.transition");
    expect(finished).toBeGreaterThan(-1);
    expect(finished).toBeLessThan(completed);
    expect(h.published.at(-1)?.status).toBe("completed");
    await h.controller.stop();
    expect(h.service.stops).toBe(1);
  });

  it("makes a stop the service never ends recoverable, and a later stop does not ask the service again once it ended", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    h.service.behaviour.endOnStop = false;

    const stopping = rejection(h.controller.stop());
    await h.clock.advance(5_000);
    expect(await stopping).toBe("meeting_stop_timeout");
    expect((await h.stored()).session).toMatchObject({ status: "recoverable", recoveryReason: "meeting_stop_timeout" });
    expect(h.controller.getState().status).toBe("recoverable");

    await client.emit({ type: "meeting_state", meetingId: MEETING_ID, state: "ended", segmentIndex: 1 });
    await h.controller.stop();
    expect(h.service.stops).toBe(1);
    expect(h.finalized).toEqual([INPUT_SESSION_ID]);
    expect((await h.stored()).session.status).toBe("completed");
  });

  it("stops a recoverable meeting whose connection is gone without waiting for the service", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await client.emit({ type: "meeting_error", meetingId: MEETING_ID, code: "asr_unavailable", recoverable: false });
    client.close();
    await h.controller.stop();
    expect(h.service.stops).toBe(0);
    expect((await h.stored()).session.status).toBe("completed");
    expect(h.finalized).toEqual([INPUT_SESSION_ID]);
  });

  it("journals a transcript before it is checkpointed, and a service error interrupts the meeting with its code", async () => {
    const h = createHarness();
    await seedMeeting(h.store, { status: "paused" });
    const client = await startRecording(h);
    await client.emit({
      type: "meeting_segment_final",
      meetingId: MEETING_ID,
      segmentId: `${MEETING_ID}-segment-1`,
      segmentIndex: 1,
      stableText: "hello world",
      revision: 2,
      startOffsetMs: 12_500,
      endOffsetMs: 14_000,
    });
    await flush();
    expect(h.journal.events).toEqual([{ eventType: "meeting_segment_final", revision: 2, text: "hello world" }]);
    expect((await h.stored()).segments[1]).toMatchObject({ stableText: "hello world", status: "final" });

    await client.emit({ type: "meeting_error", meetingId: MEETING_ID, code: "asr_unavailable", recoverable: false });
    const stored = await h.stored();
    expect(stored.session).toMatchObject({ status: "recoverable", recoveryReason: "asr_unavailable" });
    expect(stored.segments[1]).toMatchObject({ draftText: "hello world", status: "interrupted" });
    expect(h.owner.hasRunningCapture()).toBe(false);
  });
});

describe("promotion hooks", () => {
  it("refuses promotion without a promotion module and hands it to one when plugged in", async () => {
    expect(await rejection(createHarness().controller.prepare(INPUT_SESSION_ID, "text"))).toBe(
      "meeting_promotion_unavailable",
    );
    const calls: string[] = [];
    const h = createHarness({
      createPromotion: (core) => ({
        prepare: async (inputSessionId, draft) => {
          core.session.prepare(MEETING_ID, inputSessionId, draft);
          calls.push("prepare");
        },
        promote: async () => ({ mode: "online" }),
        handleLegacyTranscript: async () => void calls.push("legacy"),
        continueLocal: async () => void calls.push("continueLocal"),
        stopLocal: async () => void calls.push("stopLocal"),
        whenPromotionSettled: async () => undefined,
        acceptPromotion: () => {
          calls.push("accepted");
          return true;
        },
      }),
    });
    await h.controller.prepare(INPUT_SESSION_ID, "spoken so far");
    expect(h.controller.getPermanentDeletionIdentity()).toEqual({
      meetingId: MEETING_ID,
      inputSessionId: INPUT_SESSION_ID,
    });
    await h.controller.handleStreamEvent({
      type: "meeting_promotion_accepted",
      meetingId: MEETING_ID,
      segmentId: "",
      boundaryFrameSeq: 4,
      durationSec: 1,
    });
    await h.controller.handleLegacyTranscript({ text: "t", revision: 1, durationSec: 1 });
    expect(calls).toEqual(["prepare", "accepted", "legacy"]);
    expect(h.controller.getState().status).toBe("promoting");
  });
});
