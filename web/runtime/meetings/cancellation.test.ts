import { describe, expect, it } from "vitest";
import type { MeetingInputDeletionStatus } from ".";
import {
  committedDeletion,
  createHarness,
  flush,
  INPUT_SESSION_ID,
  MEETING_ID,
  OTHER_MEETING_ID,
  rejection,
  seedMeeting,
  startRecording,
  type Harness,
} from "../../test/support/meeting-controller-fakes";

async function recordingWithAudio(): Promise<Harness> {
  const h = createHarness();
  await seedMeeting(h.store, { status: "paused", lastIndex: 1 });
  const client = await startRecording(h);
  await h.controller.toggleAudioCapture();
  h.microphone.speak(4);
  await client.emit({
    type: "meeting_audio_ack",
    meetingId: MEETING_ID,
    firstFrameSeq: 1,
    lastFrameSeq: 4,
    segmentId: "",
    segmentIndex: 2,
  });
  return h;
}

function journalDeletion(h: Harness, answers: MeetingInputDeletionStatus[]) {
  const asked: string[] = [];
  const deleteInput = async (inputSessionId: string) => {
    asked.push(inputSessionId);
    h.log.push("journal.delete");
    const answer = answers.shift();
    if (answer === undefined) throw new Error("journal_unavailable");
    return answer;
  };
  return { asked, deleteInput };
}

describe("permanent cancellation", () => {
  it("stops everything, finishes the open audio file, deletes journal session and meeting, then cleans the window", async () => {
    const h = await recordingWithAudio();
    const { asked, deleteInput } = journalDeletion(h, [committedDeletion()]);
    expect(h.controller.getPermanentDeletionIdentity()).toEqual({
      meetingId: MEETING_ID,
      inputSessionId: INPUT_SESSION_ID,
    });
    h.log.length = 0;
    h.published.length = 0;

    const status = await h.controller.cancelPermanently(MEETING_ID, deleteInput);

    expect(status).toEqual(committedDeletion());
    expect(asked).toEqual([INPUT_SESSION_ID]);
    expect(await h.store.get(MEETING_ID)).toBeNull();
    expect(h.log.indexOf("audio.finish:2")).toBeLessThan(h.log.indexOf("journal.delete"));
    expect(h.log.indexOf("journal.delete")).toBeLessThan(h.log.indexOf("store.deleteWithAudio"));
    expect(h.owner.hasRunningCapture()).toBe(false);
    expect(h.service.clients.every((c) => c.closed)).toBe(true);
    expect(h.published).toEqual([
      {
        meetingId: MEETING_ID,
        status: "completed",
        durationSec: 0,
        segmentIndex: 0,
        savingState: "saved",
        networkState: "connected",
        transcript: "",
        transcriptRevision: 0,
        audioCaptureEnabled: false,
      },
    ]);
    expect(h.windowCalls.at(-1)).toBe("hide");
    expect(await rejection(Promise.resolve().then(() => h.controller.getState()))).toBe("meeting_not_prepared");
    expect(h.controller.getPermanentDeletionIdentity()).toBeNull();
    // Frames and service messages of the deleted meeting change nothing any more.
    h.microphone.speak(1);
    expect(h.controller.getIdempotencyRecordCount()).toBe(0);
  });

  it("deletes nothing when the journal does not confirm the deletion, and keeps refusing other operations until a retry", async () => {
    const h = await recordingWithAudio();
    const { asked, deleteInput } = journalDeletion(h, [
      { sessionId: INPUT_SESSION_ID, state: "finalized", syncState: "pending", deletionState: "none" },
      committedDeletion(),
    ]);

    expect(await rejection(h.controller.cancelPermanently(MEETING_ID, deleteInput))).toBe(
      "meeting_input_permanent_deletion_not_committed",
    );
    const kept = await h.store.get(MEETING_ID);
    expect(kept?.segments).toHaveLength(3);
    expect(h.log).not.toContain("store.deleteWithAudio");
    expect(h.owner.hasRunningCapture()).toBe(false);
    expect(await rejection(h.controller.continueRecording())).toBe("meeting_permanent_cancel_pending");

    await h.controller.cancelPermanently(MEETING_ID, deleteInput);
    expect(asked).toEqual([INPUT_SESSION_ID, INPUT_SESSION_ID]);
    expect(await h.store.get(MEETING_ID)).toBeNull();
  });

  it("retries a failed meeting deletion without asking the journal again, and runs the clean-up when the meeting is gone", async () => {
    const h = await recordingWithAudio();
    const { asked, deleteInput } = journalDeletion(h, [committedDeletion()]);
    const deleteWithAudio = h.store.deleteWithAudio.bind(h.store);
    let failures = 1;
    h.store.deleteWithAudio = async (meetingId) => {
      if (failures-- > 0) throw new Error("会议录音正在删除");
      return deleteWithAudio(meetingId);
    };

    expect(await rejection(h.controller.cancelPermanently(MEETING_ID, deleteInput))).toBe("会议录音正在删除");
    expect(await h.store.get(MEETING_ID)).not.toBeNull();
    await h.store.delete(MEETING_ID);

    expect(await h.controller.cancelPermanently(MEETING_ID, deleteInput)).toEqual(committedDeletion());
    expect(asked).toEqual([INPUT_SESSION_ID]);
    expect(h.windowCalls.at(-1)).toBe("hide");
  });

  it("refuses another meeting's id at once", async () => {
    const h = await recordingWithAudio();
    const { asked, deleteInput } = journalDeletion(h, [committedDeletion()]);
    expect(await rejection(h.controller.cancelPermanently(OTHER_MEETING_ID, deleteInput))).toBe(
      "meeting_permanent_cancel_identity_mismatch",
    );
    expect(asked).toEqual([]);
    expect(h.controller.getState().status).toBe("recording");
    expect(await rejection(createHarness().controller.cancelPermanently(MEETING_ID, deleteInput))).toBe(
      "meeting_not_prepared",
    );
  });

  it("retries only the window clean-up when both its steps failed", async () => {
    const failingWindow = { publish: 1, hide: 1 };
    const calls: string[] = [];
    const h = createHarness({
      window: {
        prepare: () => undefined,
        show: () => undefined,
        hide: async () => {
          calls.push("hide");
          if (failingWindow.hide-- > 0) throw new Error("hide_failed");
        },
        publish: async (snapshot) => {
          if (snapshot.status !== "completed") return;
          calls.push("publish");
          if (failingWindow.publish-- > 0) throw new Error("publish_failed");
        },
      },
    });
    await seedMeeting(h.store, { status: "paused" });
    await startRecording(h);
    const { asked, deleteInput } = journalDeletion(h, [committedDeletion()]);

    expect(await rejection(h.controller.cancelPermanently(MEETING_ID, deleteInput))).toBe("publish_failed");
    expect(await h.store.get(MEETING_ID)).toBeNull();
    expect(h.controller.getPermanentDeletionIdentity({ meetingId: MEETING_ID })).toEqual({
      meetingId: MEETING_ID,
      inputSessionId: INPUT_SESSION_ID,
    });
    expect(h.controller.getPermanentDeletionIdentity({ inputSessionId: "another" })).toBeNull();

    expect(await h.controller.cancelPermanently(MEETING_ID, deleteInput)).toEqual(committedDeletion());
    await flush();
    expect(asked).toEqual([INPUT_SESSION_ID]);
    expect(calls).toEqual(["publish", "hide", "publish", "hide"]);
    expect(h.controller.getPermanentDeletionIdentity()).toBeNull();
  });
});
