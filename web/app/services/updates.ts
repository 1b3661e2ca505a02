// The update check the main window starts once a trigger key is set up.

export { autoCheckForUpdates, updateStore } from "../../runtime/updates";
