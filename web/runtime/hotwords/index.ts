// Hotwords and text replacements, bound to the web settings layer. The voice
// runtime calls `activeHotwords` and `applyTextReplacements`; the hotwords
// page keeps a `HotwordLibrary` and the rule list through the rest.

import { getSetting, setSetting } from "../settings";
import { createHotwordStore } from "./store";

export * from "./model";
export * from "./words";
export * from "./replacements";
export * from "./library";
export { createHotwordStore, type HotwordSettings, type HotwordStore } from "./store";

const hotwordStore = createHotwordStore({ getSetting, setSetting });

export const {
  activeHotwords,
  loadTextReplacements,
  saveTextReplacements,
  applyTextReplacements,
  loadHotwordLibrary,
  storeSettings,
  storeLibrary,
} = hotwordStore;
