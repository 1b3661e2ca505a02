// The export operations bound to the sources the main window has today.
// The AI instruction and team-service subsystems are not built yet: their
// sources answer null (no presets, no rules, no statistics), and the backend
// address is the local default, until those subsystems replace them here.

import { createExports } from "./index";

const DEFAULT_BACKEND_BASE_URL = "http://127.0.0.1:8787";
const notBuiltYet = () => Promise.resolve(null);

export const pageExports = createExports({
  currentBackendBaseUrl: () => DEFAULT_BACKEND_BASE_URL,
  loadPromptPresets: notBuiltYet,
  loadAppPromptRules: notBuiltYet,
  loadUserStats: notBuiltYet,
  getVoiceTriggerStatus: notBuiltYet,
});
