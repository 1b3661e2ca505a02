import { afterEach, describe, expect, it } from "vitest";
import { installNativeShell, removeNativeShell } from "../../test/support/fake-native-shell";
import {
  meetingStore,
  PreviewMeetingStore,
  type MeetingCheckpointInput,
  type MeetingSegmentRecord,
  type MeetingSessionRecord,
  type MeetingStatusUpdate,
  type MeetingStore,
} from ".";

const MEETING = "11111111-2222-4333-8444-555555555555";

function session(over: Partial<MeetingSessionRecord> = {}): MeetingSessionRecord {
  return {
    id: MEETING,
    title: "Weekly",
    status: "promoting",
    startedAt: 1_000,
    durationSec: 0,
    lastCheckpointAt: 1_000,
    audioCaptureEnabled: false,
    createdAt: 1_000,
    updatedAt: 1_000,
    ...over,
  };
}

function segment(index: number, over: Partial<MeetingSegmentRecord> = {}): MeetingSegmentRecord {
  return {
    id: `${MEETING}-segment-${index}`,
    meetingId: MEETING,
    segmentIndex: index,
    startedAt: 1_000,
    startOffsetMs: 0,
    stableText: "",
    draftText: "",
    transcriptRevision: 0,
    status: "draft",
    createdAt: 1_000,
    updatedAt: 1_000,
    ...over,
  };
}

function checkpoint(over: Partial<MeetingCheckpointInput> = {}): MeetingCheckpointInput {
  return {
    meetingId: MEETING,
    segmentId: `${MEETING}-segment-0`,
    segmentIndex: 0,
    startedAt: 1_000,
    stableText: "hello",
    draftText: " wor",
    transcriptRevision: 3,
    status: "draft",
    sessionStatus: "recording",
    startOffsetMs: 0,
    endOffsetMs: 4_000,
    durationSec: 4,
    checkpointAt: 9_000,
    ...over,
  };
}

async function storeWith(...sessions: MeetingSessionRecord[]): Promise<PreviewMeetingStore> {
  const store = new PreviewMeetingStore();
  for (const s of sessions) {
    await store.createPlaceholder(s, { ...segment(0), meetingId: s.id, id: `${s.id}-segment-0` });
  }
  return store;
}

afterEach(() => removeNativeShell());

describe("meeting store adapter", () => {
  const calls: Array<[string, (store: MeetingStore) => Promise<unknown>, string, Record<string, unknown>]> = [
    [
      "createPlaceholder",
      (s) => s.createPlaceholder(session(), segment(0)),
      "meeting_create_placeholder",
      { session: session(), segment: segment(0) },
    ],
    ["discardPlaceholder", (s) => s.discardPlaceholder("m1"), "meeting_discard_placeholder", { meetingId: "m1" }],
    ["checkpoint", (s) => s.checkpoint(checkpoint()), "meeting_checkpoint", { input: checkpoint() }],
    [
      "transition",
      (s) => s.transition({ meetingId: "m1", status: "paused", durationSec: 1, updatedAt: 2 }),
      "meeting_transition",
      { input: { meetingId: "m1", status: "paused", durationSec: 1, updatedAt: 2 } },
    ],
    ["list", (s) => s.list({ status: "paused" }), "meeting_list", { query: { status: "paused" } }],
    ["get", (s) => s.get("m1"), "meeting_get", { meetingId: "m1" }],
    ["delete", (s) => s.delete("m1"), "meeting_delete", { meetingId: "m1" }],
    ["deleteWithAudio", (s) => s.deleteWithAudio("m1"), "meeting_delete_with_audio", { meetingId: "m1" }],
    [
      "markIncompleteRecoverable",
      (s) => s.markIncompleteRecoverable(42),
      "meeting_mark_incomplete_recoverable",
      { nowMs: 42 },
    ],
    [
      "setAudioCaptureEnabled",
      (s) => s.setAudioCaptureEnabled("m1", true, 7),
      "meeting_set_audio_capture_enabled",
      { meetingId: "m1", enabled: true, updatedAt: 7 },
    ],
  ];

  it.each(calls)(
    "%s goes to its native command inside the shell and answers what it answers",
    async (_name, call, command, args) => {
      const shell = installNativeShell("overlay");
      shell.answer(command, { answered: command });
      await expect(call(meetingStore)).resolves.toEqual({ answered: command });
      expect(shell.calls).toEqual([{ command, args }]);
    },
  );

  it("passes a native failure through unchanged", async () => {
    installNativeShell("overlay").fail("meeting_checkpoint", "Query returned no rows");
    await expect(meetingStore.checkpoint(checkpoint())).rejects.toBe("Query returned no rows");
  });

  it("answers null for an unknown meeting inside the shell", async () => {
    installNativeShell("main");
    await expect(meetingStore.get("nope")).resolves.toBeNull();
  });

  it("uses one in-memory store for the page in a plain browser, decided at each call", async () => {
    const id = "preview-shared-meeting";
    await meetingStore.createPlaceholder(session({ id }), { ...segment(0), meetingId: id });
    expect((await meetingStore.get(id))?.session.id).toBe(id);

    const shell = installNativeShell("main");
    await expect(meetingStore.get(id)).resolves.toBeNull();
    expect(shell.commands()).toEqual(["meeting_get"]);
  });
});

describe("in-memory meeting store", () => {
  it("refuses a placeholder whose segment names another meeting, or an existing id", async () => {
    const store = new PreviewMeetingStore();
    await expect(store.createPlaceholder(session(), { ...segment(0), meetingId: "other" })).rejects.toThrow(
      "Segment meetingId must match session id",
    );
    await store.createPlaceholder(session(), segment(0));
    await expect(store.createPlaceholder(session(), segment(0))).rejects.toThrow(`Meeting already exists: ${MEETING}`);
  });

  it("hands out copies, and keeps absent optional fields absent", async () => {
    const store = await storeWith(session());
    const detail = await store.get(MEETING);
    (detail!.session as { title: string }).title = "changed";
    (detail!.segments as MeetingSegmentRecord[]).pop();
    const again = await store.get(MEETING);
    expect(again?.session.title).toBe("Weekly");
    expect(again?.segments).toHaveLength(1);
    expect(Object.keys(again!.session)).not.toContain("endedAt");
    expect(Object.keys(again!.segments[0]!)).not.toContain("audioFilePath");
  });

  it("discards only a meeting still being promoted", async () => {
    const store = await storeWith(session(), session({ id: "recording", status: "recording" }));
    await expect(store.discardPlaceholder("recording")).resolves.toBe(false);
    await expect(store.discardPlaceholder("absent")).resolves.toBe(false);
    await expect(store.discardPlaceholder(MEETING)).resolves.toBe(true);
    await expect(store.get(MEETING)).resolves.toBeNull();
  });

  it("applies a checkpoint to the segment and the session", async () => {
    const store = await storeWith(session({ status: "recording" }));
    await expect(store.checkpoint(checkpoint({ audioFilePath: "/a.wav" }))).resolves.toEqual({
      applied: true,
      transcriptRevision: 3,
      lastCheckpointAt: 9_000,
    });
    // An equal revision is applied; a missing audio path keeps the stored one.
    await expect(store.checkpoint(checkpoint({ draftText: " world", checkpointAt: 9_500 }))).resolves.toMatchObject({
      applied: true,
    });
    const detail = await store.get(MEETING);
    expect(detail?.segments[0]).toMatchObject({
      stableText: "hello",
      draftText: " world",
      transcriptRevision: 3,
      audioFilePath: "/a.wav",
      createdAt: 1_000,
      updatedAt: 9_500,
    });
    expect(detail?.session).toMatchObject({
      status: "recording",
      durationSec: 4,
      lastCheckpointAt: 9_500,
      updatedAt: 9_500,
    });
  });

  it("adds a new segment in index order", async () => {
    const store = await storeWith(session({ status: "recording" }));
    await store.checkpoint(checkpoint({ segmentId: `${MEETING}-segment-2`, segmentIndex: 2, checkpointAt: 5 }));
    await store.checkpoint(checkpoint({ segmentId: `${MEETING}-segment-1`, segmentIndex: 1, checkpointAt: 6 }));
    const detail = await store.get(MEETING);
    expect(detail?.segments.map((s) => [s.segmentIndex, s.createdAt])).toEqual([
      [0, 1_000],
      [1, 6],
      [2, 5],
    ]);
  });

  it.each([
    ["an unknown meeting", {}, checkpoint({ meetingId: "absent" }), "Meeting not found: absent"],
    [
      "a segment id at another index",
      {},
      checkpoint({ segmentIndex: 1 }),
      "Segment identity does not match checkpoint",
    ],
    [
      "an index held by another id",
      {},
      checkpoint({ segmentId: "other" }),
      "Segment index already belongs to another id",
    ],
    // The index conflict is checked before the closed-status refusal.
    [
      "an index conflict on a completed meeting",
      { status: "completed" },
      checkpoint({ segmentId: "other" }),
      "Segment index already belongs to another id",
    ],
  ] as const)("refuses a checkpoint for %s", async (_case, over, input, text) => {
    const store = await storeWith(session({ status: "recording", ...over }));
    await expect(store.checkpoint(input)).rejects.toThrow(text);
  });

  it.each([
    ["a lower revision", "recording", checkpoint({ transcriptRevision: 2 }), 5],
    ["a checkpoint into a completed meeting", "completed", checkpoint({ transcriptRevision: 9 }), 5],
    ["a checkpoint into a recoverable meeting", "recoverable", checkpoint({ transcriptRevision: 9 }), 5],
  ] as const)("answers not applied with the stored revision for %s", async (_case, status, input, stored) => {
    const store = await storeWith(session({ status: "recording" }));
    await store.checkpoint(checkpoint({ transcriptRevision: 5, checkpointAt: 2_000 }));
    await store.transition({ meetingId: MEETING, status, durationSec: 4, updatedAt: 3_000 });
    await expect(store.checkpoint(input)).resolves.toEqual({
      applied: false,
      transcriptRevision: stored,
      lastCheckpointAt: 2_000,
    });
    expect((await store.get(MEETING))?.segments[0]?.transcriptRevision).toBe(5);
  });

  it("lets a closed meeting take a checkpoint that carries its own status", async () => {
    const store = await storeWith(session({ status: "recoverable" }));
    await expect(
      store.checkpoint(checkpoint({ status: "interrupted", sessionStatus: "recoverable" })),
    ).resolves.toMatchObject({ applied: true });
  });

  const CLAIM = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  const update = (over: Partial<MeetingStatusUpdate>): MeetingStatusUpdate => ({
    meetingId: MEETING,
    status: "reconnecting",
    durationSec: 12,
    updatedAt: 5_000,
    ...over,
  });

  it.each([
    ["another expected status", { status: "paused" }, update({ expectedStatus: "recording" }), false],
    [
      "an expected status while a claim is held",
      { status: "paused", recoveryClaimId: CLAIM },
      update({ expectedStatus: "paused" }),
      false,
    ],
    [
      "another claim",
      { status: "paused", recoveryClaimId: CLAIM },
      update({ expectedStatus: "paused", expectedRecoveryClaimId: "x" }),
      false,
    ],
    ["a change out of completed", { status: "completed" }, update({}), false],
    ["a change out of failed", { status: "failed" }, update({}), false],
    [
      "the expected status and claim",
      { status: "paused", recoveryClaimId: CLAIM },
      update({ expectedStatus: "paused", expectedRecoveryClaimId: CLAIM }),
      true,
    ],
    ["no guard at all", { status: "recording" }, update({}), true],
    ["completed to completed", { status: "completed" }, update({ status: "completed" }), true],
  ] as const)("transition with %s applies: %s", async (_case, stored, input, applies) => {
    const store = await storeWith(session(stored));
    const before = await store.get(MEETING);
    const answer = await store.transition(input);
    if (applies) expect(answer).toMatchObject({ status: input.status, durationSec: 12, updatedAt: 5_000 });
    else expect(answer).toEqual(before?.session);
    expect((await store.get(MEETING))?.session).toEqual(answer);
  });

  it("stores the claim and reason a transition gives and clears what it leaves out", async () => {
    const store = await storeWith(session({ status: "paused", recoveryReason: "user_paused", endedAt: 3 }));
    const claimed = await store.transition(update({ recoveryClaimId: CLAIM, recoveryReason: "recovery_starting" }));
    expect(claimed).toMatchObject({ recoveryClaimId: CLAIM, recoveryReason: "recovery_starting" });
    expect(Object.keys(claimed)).not.toContain("endedAt");
    const released = await store.transition(update({ status: "recording", expectedRecoveryClaimId: CLAIM }));
    expect(Object.keys(released)).not.toContain("recoveryClaimId");
    expect(Object.keys(released)).not.toContain("recoveryReason");
    await expect(store.transition(update({ meetingId: "absent" }))).rejects.toThrow("Meeting not found: absent");
  });

  it("lists newest first with status, offset and limit", async () => {
    const store = await storeWith(
      session({ id: "a", startedAt: 1, status: "paused" }),
      session({ id: "b", startedAt: 3, status: "recoverable" }),
      session({ id: "c", startedAt: 2, status: "paused" }),
    );
    const ids = async (query?: Parameters<MeetingStore["list"]>[0]) => (await store.list(query)).map((s) => s.id);
    expect(await ids()).toEqual(["b", "c", "a"]);
    expect(await ids(null)).toEqual(["b", "c", "a"]);
    expect(await ids({ status: "paused" })).toEqual(["c", "a"]);
    expect(await ids({ offset: 1, limit: 1 })).toEqual(["c"]);
    expect(await ids({ offset: -5 })).toEqual(["b", "c", "a"]);
    expect(await ids({ limit: 0 })).toEqual([]);
    expect(await ids({ limit: -1 })).toEqual([]);
    // Null fields read as absent ones, as the native reader takes them.
    expect(await ids(JSON.parse('{"status":null,"limit":null,"offset":null}'))).toEqual(["b", "c", "a"]);
  });

  it("deletes with or without audio alike and says whether a meeting was there", async () => {
    const store = await storeWith(session(), session({ id: "b" }));
    await expect(store.delete(MEETING)).resolves.toBe(true);
    await expect(store.delete(MEETING)).resolves.toBe(false);
    await expect(store.deleteWithAudio("b")).resolves.toBe(true);
    await expect(store.deleteWithAudio("b")).resolves.toBe(false);
  });

  it("marks every active meeting recoverable with its open segments interrupted", async () => {
    const store = await storeWith(
      session({ id: "old", startedAt: 1, status: "paused", recoveryClaimId: CLAIM }),
      session({ id: "new", startedAt: 5, status: "recording" }),
      session({ id: "done", startedAt: 9, status: "completed" }),
    );
    await store.checkpoint({
      ...checkpoint(),
      meetingId: "new",
      segmentId: "new-segment-1",
      segmentIndex: 1,
      status: "final",
    });
    const changed = await store.markIncompleteRecoverable(77);
    expect(changed.map((s) => [s.id, s.status, s.recoveryReason, s.updatedAt])).toEqual([
      ["new", "recoverable", "app_restarted", 77],
      ["old", "recoverable", "app_restarted", 77],
    ]);
    expect(Object.keys(changed[1]!)).not.toContain("recoveryClaimId");
    const segments = (await store.get("new"))?.segments;
    expect(segments?.map((s) => [s.status, s.updatedAt])).toEqual([
      ["interrupted", 77],
      ["final", 9_000],
    ]);
    expect((await store.get("done"))?.session.status).toBe("completed");
  });

  it("sets the audio flag of a known meeting only", async () => {
    const store = await storeWith(session());
    await expect(store.setAudioCaptureEnabled(MEETING, true, 50)).resolves.toMatchObject({
      audioCaptureEnabled: true,
      updatedAt: 50,
    });
    await expect(store.setAudioCaptureEnabled("absent", true, 50)).rejects.toThrow("Meeting not found: absent");
  });
});
