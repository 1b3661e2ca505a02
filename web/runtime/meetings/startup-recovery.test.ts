import { beforeEach, describe, expect, it } from "vitest";
import { MEETING_STARTUP_RECOVERY_KEY, PreviewMeetingStore, runMeetingStartupRecoveryOnce } from ".";
import { resetMeetingStartupRecoveryForTests } from "./startup-recovery";
import { MEETING_ID, OTHER_MEETING_ID, seedMeeting } from "../../test/support/meeting-controller-fakes";

beforeEach(() => {
  sessionStorage.clear();
  resetMeetingStartupRecoveryForTests();
});

describe("start-up recovery of meetings", () => {
  it("marks meetings left active once per process start; a page reload or a second mount only lists", async () => {
    const store = new PreviewMeetingStore();
    await seedMeeting(store, { status: "recording", meetingId: OTHER_MEETING_ID });
    await seedMeeting(store, { status: "recoverable" });

    const first = await runMeetingStartupRecoveryOnce(store, 5);
    expect(first.map((m) => (m as { id: string }).id).sort()).toEqual([MEETING_ID, OTHER_MEETING_ID].sort());

    // This process now records a meeting; the main page mounts again and then reloads.
    await seedMeeting(store, { status: "recording", meetingId: "33333333-bbbb-4ccc-8ddd-eeeeeeeeeeee" });
    expect(await runMeetingStartupRecoveryOnce(store, 6)).toHaveLength(2);
    resetMeetingStartupRecoveryForTests();
    expect(await runMeetingStartupRecoveryOnce(store, 7)).toHaveLength(2);
    expect((await store.get("33333333-bbbb-4ccc-8ddd-eeeeeeeeeeee"))?.session.status).toBe("recording");

    // The next process start (a new session storage) recovers it.
    sessionStorage.clear();
    resetMeetingStartupRecoveryForTests();
    expect(await runMeetingStartupRecoveryOnce(store, 8)).toHaveLength(3);
  });

  it("tries the marking again after it failed", async () => {
    const store = new PreviewMeetingStore();
    let failures = 1;
    const flaky = {
      markIncompleteRecoverable: async (nowMs: number) => {
        if (failures-- > 0) throw new Error("database is locked");
        return store.markIncompleteRecoverable(nowMs);
      },
      list: store.list.bind(store),
    };
    await seedMeeting(store, { status: "paused" });
    await expect(runMeetingStartupRecoveryOnce(flaky, 1)).rejects.toThrow("database is locked");
    expect(sessionStorage.getItem(MEETING_STARTUP_RECOVERY_KEY)).toBeNull();
    expect(await runMeetingStartupRecoveryOnce(flaky, 2)).toHaveLength(1);
    expect(sessionStorage.getItem(MEETING_STARTUP_RECOVERY_KEY)).toBe("done");
  });
});
