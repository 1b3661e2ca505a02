// Start-up recovery of meetings left open by an earlier run.

import { meetingStore, runMeetingStartupRecoveryOnce, type MeetingStore } from "../../runtime/meetings";

/**
 * Marks every meeting left active as recoverable (once per process start, so
 * a reload of the main page does not interrupt the meeting recording now),
 * then lists the recoverable ones.
 */
export async function loadRecoverableMeetings(
  store: Pick<MeetingStore, "markIncompleteRecoverable" | "list"> = meetingStore,
  nowMs: number = Date.now(),
): Promise<unknown[]> {
  const list: unknown = await runMeetingStartupRecoveryOnce(store, nowMs);
  return Array.isArray(list) ? list : [];
}
