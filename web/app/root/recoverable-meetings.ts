// Start-up recovery of meetings left open by an earlier run.

import {
  meetingStore,
  runMeetingStartupRecoveryOnce,
  type MeetingSessionRecord,
  type MeetingStore,
} from "../../runtime/meetings";

/** A list answer that is not a list (a shell without the meeting store) counts as none. */
function listOrEmpty(list: unknown): MeetingSessionRecord[] {
  return Array.isArray(list) ? (list as MeetingSessionRecord[]) : [];
}

/**
 * Marks every meeting left active as recoverable, then lists the recoverable
 * ones. Rejects when either step fails.
 */
export async function loadRecoverableMeetings(
  store: Pick<MeetingStore, "markIncompleteRecoverable" | "list"> = meetingStore,
  nowMs: number = Date.now(),
): Promise<MeetingSessionRecord[]> {
  await store.markIncompleteRecoverable(nowMs);
  return listOrEmpty(await store.list({ status: "recoverable" }));
}

/**
 * The main window's start-up recovery: the marking runs once per process
 * start, so that reloading the main page while a meeting records in the
 * overlay window does not mark that meeting recoverable; every call lists.
 */
export async function loadRecoverableMeetingsAtStartup(nowMs: number = Date.now()): Promise<MeetingSessionRecord[]> {
  return listOrEmpty(await runMeetingStartupRecoveryOnce(meetingStore, nowMs));
}
