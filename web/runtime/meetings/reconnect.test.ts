import { describe, expect, it } from "vitest";
import { reconnectDelayMs } from ".";
import {
  createHarness,
  flush,
  MEETING_ID,
  seedMeeting,
  startRecording,
  type Harness,
} from "../../test/support/meeting-controller-fakes";

async function recordingMeeting(): Promise<Harness> {
  const h = createHarness();
  await seedMeeting(h.store, { status: "paused", lastIndex: 0 });
  await startRecording(h);
  return h;
}

describe("reconnect after network loss", () => {
  it("spaces the attempts 0, 250, 500, 1000, 2000, 2000 ms and pauses after 30 s without success", async () => {
    expect([1, 2, 3, 4, 5, 6, 9].map((attempt) => reconnectDelayMs(attempt))).toEqual([
      0, 250, 500, 1000, 2000, 2000, 2000,
    ]);
    const h = await recordingMeeting();
    h.service.behaviour.refuseConnections = true;
    const lostAt = h.clock.now();
    h.lease.current?.drop();
    await flush();

    expect(h.controller.getState().status).toBe("reconnecting");
    expect((await h.stored()).session.status).toBe("reconnecting");
    expect(h.published.at(-1)?.networkState).toBe("reconnecting");

    await h.clock.advance(29_999);
    const attempts = h.service.connectAttempts.slice(1).map((at) => at - lostAt);
    expect(attempts.slice(0, 7)).toEqual([0, 250, 750, 1750, 3750, 5750, 7750]);
    expect(h.controller.getState().status).toBe("reconnecting");

    await h.clock.advance(1);
    expect(h.controller.getState()).toMatchObject({ status: "paused", recoveryReason: "reconnect_timeout" });
    expect((await h.stored()).session).toMatchObject({ status: "paused", recoveryReason: "reconnect_timeout" });
    const count = h.service.connectAttempts.length;
    await h.clock.advance(10_000);
    expect(h.service.connectAttempts).toHaveLength(count);
    expect(h.clock.pendingTimers).toBe(0);
  });

  it("drops what the service accepted, resends the later frames in order, then records again", async () => {
    const h = await recordingMeeting();
    h.microphone.speak(520, 1000);
    await flush();
    // The service acknowledged up to 479 before the connection went; 480-520 are still buffered.
    await h.lease.current?.emit({
      type: "meeting_audio_ack",
      meetingId: MEETING_ID,
      firstFrameSeq: 1,
      lastFrameSeq: 479,
      segmentId: "",
      segmentIndex: 1,
    });
    expect(h.controller.getState().status).toBe("recording");
    h.service.behaviour.answerReconnect = (m) => ({
      type: "meeting_reconnect_accepted",
      meetingId: m.meetingId,
      lastFrameSeq: 500,
    });
    const old = h.lease.current;
    old?.drop();
    await flush();

    expect(h.service.reconnects).toEqual([{ meetingId: MEETING_ID, lastAckedFrameSeq: 479, nextSegmentIndex: 2 }]);
    const fresh = h.lease.current;
    expect(fresh).not.toBe(old);
    expect(fresh?.sent.map((f) => f.seq)).toEqual(Array.from({ length: 20 }, (_, i) => 501 + i));
    expect(h.controller.getState().status).toBe("recording");
    expect((await h.stored()).session.status).toBe("recording");
    expect(h.published.at(-1)?.networkState).toBe("connected");

    // The next loss reconnects from the accepted frame on.
    h.service.behaviour.answerReconnect = (m) => ({
      type: "meeting_reconnect_accepted",
      meetingId: m.meetingId,
      lastFrameSeq: 520,
    });
    fresh?.drop();
    await flush();
    expect(h.service.reconnects[1]?.lastAckedFrameSeq).toBe(500);
    expect(h.lease.current?.sent).toEqual([]);
    expect(h.clock.pendingTimers).toBe(0);
  });

  it("writes the frames a reconnect acceptance acknowledges into the segment's audio file", async () => {
    const h = await recordingMeeting();
    await h.controller.toggleAudioCapture();
    h.microphone.speak(5);
    h.service.behaviour.answerReconnect = (m) => ({
      type: "meeting_reconnect_accepted",
      meetingId: m.meetingId,
      lastFrameSeq: 4,
    });
    h.lease.current?.drop();
    await flush();
    expect(h.audio.calls).toEqual(["begin:1", "append:1"]);
    expect(h.audio.appendedBytes).toBe(4 * 3200);
    expect(h.lease.current?.sent.map((f) => f.seq)).toEqual([5]);
  });

  it("only buffers frames while reconnecting, and tries again when an acceptance does not come within 2 s", async () => {
    const h = await recordingMeeting();
    let answers = 0;
    h.service.behaviour.answerReconnect = (m) =>
      ++answers === 1 ? null : { type: "meeting_reconnect_accepted", meetingId: m.meetingId, lastFrameSeq: 0 };
    const lostAt = h.clock.now();
    h.lease.current?.drop();
    await flush();
    h.microphone.speak(3);
    expect(h.service.clients[1]?.sent).toEqual([]);

    await h.clock.advance(2_000);
    expect(h.service.clients[1]?.closed).toBe(true);
    expect(h.controller.getState().status).toBe("reconnecting");
    await h.clock.advance(250);

    expect(h.service.connectAttempts.slice(1).map((at) => at - lostAt)).toEqual([0, 2_250]);
    expect(h.controller.getState().status).toBe("recording");
    expect(h.lease.current).toBe(h.service.clients[2]);
    expect(h.lease.current?.sent.map((f) => f.seq)).toEqual([1, 2, 3]);
  });

  it("starts nothing for a second report, nor while paused or already reconnecting", async () => {
    const h = await recordingMeeting();
    h.service.behaviour.refuseConnections = true;
    const first = h.controller.handleSocketDisconnect("stream_disconnected");
    const second = h.controller.handleSocketDisconnect("stream_disconnected");
    await Promise.all([first, second]);
    await flush();
    expect(h.service.connectAttempts).toHaveLength(2);
    await h.controller.pause();
    await h.controller.handleSocketDisconnect("stream_disconnected");
    await h.clock.advance(5_000);
    expect(h.service.connectAttempts).toHaveLength(2);
    expect(h.controller.getState().status).toBe("paused");
  });

  it("leaves the meeting recoverable with reason reconnect_disposed when the runtime is disposed meanwhile", async () => {
    const h = await recordingMeeting();
    h.service.behaviour.refuseConnections = true;
    h.lease.current?.drop();
    await flush();
    await h.controller.dispose();
    await flush();
    expect((await h.stored()).session).toMatchObject({ status: "recoverable", recoveryReason: "reconnect_disposed" });
  });

  it("shows the stored meeting when someone else changed it before the reconnect was stored", async () => {
    const h = await recordingMeeting();
    await h.store.transition({
      meetingId: MEETING_ID,
      status: "paused",
      durationSec: 1,
      updatedAt: 1,
      recoveryReason: "user_paused",
    });
    expect(await h.controller.handleSocketDisconnect("stream_disconnected").catch((e: Error) => e.message)).toBe(
      "meeting_reconnect_transition_rejected",
    );
    expect(h.controller.getState()).toMatchObject({ status: "paused", recoveryReason: "user_paused" });
    expect(h.service.connectAttempts).toHaveLength(1);
  });
});
