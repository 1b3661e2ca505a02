// Updates as the main window drives them: the manifest of the trusted origin,
// the window's one update store, and the automatic check the root starts.

import { downloadUpdate, installDownloadedUpdate } from "../../shell/native-bridge";
import { getSetting } from "../settings";
import { fetchUpdateManifest } from "./manifest";
import { createUpdateStore } from "./store";

export * from "./manifest";
export * from "./store";

/** The main window's update state, shown by the update dialog. */
export const updateStore = createUpdateStore({
  autoCheckEnabled: async () => (await getSetting("autoCheckUpdate", false)) === true,
  fetchManifest: (version) => fetchUpdateManifest(version),
  downloadUpdate,
  installDownloadedUpdate,
});

/** The automatic check; runs only while the setting "autoCheckUpdate" is on. */
export function autoCheckForUpdates(): Promise<void> {
  return updateStore.autoCheckForUpdates();
}
