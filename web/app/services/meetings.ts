// Start-up recovery of meetings left open by an earlier run.

import { meetingList, meetingMarkIncompleteRecoverable } from "../../shell/native-bridge";

/**
 * Marks every meeting left active as recoverable, then lists the recoverable
 * ones. Both steps call the native meeting store, so this rejects in a plain
 * browser.
 */
export async function loadRecoverableMeetings(nowMs: number = Date.now()): Promise<unknown[]> {
  await meetingMarkIncompleteRecoverable(nowMs);
  const list: unknown = await meetingList({ status: "recoverable" });
  return Array.isArray(list) ? list : [];
}
