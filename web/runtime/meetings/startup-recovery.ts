// Start-up recovery of meetings left active by an ended process. The main
// window marks them recoverable once per process start: a reload of the main
// page, or a second mount of its root, must not mark the meeting that is
// recording right now in the overlay window. Later calls only list.

import type { MeetingSessionRecord, MeetingStore } from "./types";

/** Session-storage key: set once this process has run the recovery (it survives page reloads, not the process). */
export const MEETING_STARTUP_RECOVERY_KEY = "murla-meeting-startup-recovery";

let recoveryThisPage: Promise<void> | null = null;

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Marks the meetings left active by an earlier run recoverable (once per
 * process start), then lists the recoverable meetings. A failed marking is
 * tried again by the next call.
 */
export async function runMeetingStartupRecoveryOnce(
  store: Pick<MeetingStore, "markIncompleteRecoverable" | "list">,
  nowMs: number = Date.now(),
  storage: Storage | null = sessionStore(),
): Promise<MeetingSessionRecord[]> {
  if (recoveryThisPage === null && storage?.getItem(MEETING_STARTUP_RECOVERY_KEY) !== "done") {
    const marking = store.markIncompleteRecoverable(nowMs).then(() => {
      storage?.setItem(MEETING_STARTUP_RECOVERY_KEY, "done");
    });
    recoveryThisPage = marking;
    marking.catch(() => {
      if (recoveryThisPage === marking) recoveryThisPage = null;
    });
  }
  if (recoveryThisPage !== null) await recoveryThisPage;
  return store.list({ status: "recoverable" });
}

/** Forgets that the recovery ran in this page (tests start each case afresh). */
export function resetMeetingStartupRecoveryForTests(): void {
  recoveryThisPage = null;
}
