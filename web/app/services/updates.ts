// The update check the main window starts once a trigger key is set up.

import { getSetting } from "../../runtime/settings";

/**
 * Reads "autoCheckUpdate". Fetching the update manifest is not built yet, so
 * even when the check is on no request is made and no update is offered.
 */
export async function autoCheckForUpdate(): Promise<void> {
  await getSetting("autoCheckUpdate", false);
}
