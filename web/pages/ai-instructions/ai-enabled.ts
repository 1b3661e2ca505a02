// The AI switch ("aiEnabled") as the main window's pages see it: read once per
// page, and remembered when a page stores a new value.

import { getSetting } from "../../runtime/settings";

let aiEnabled = true;
let aiEnabledLoaded = false;

/** Reads "aiEnabled" once per page; later calls do nothing. */
export async function loadAiEnabled(): Promise<void> {
  if (aiEnabledLoaded) return;
  aiEnabledLoaded = true;
  const value = await getSetting("aiEnabled", true);
  aiEnabled = value === true;
}

export function isAiEnabled(): boolean {
  return aiEnabled;
}

/** Records a value the page just stored, so the window's other pages show it too. */
export function rememberAiEnabled(value: boolean): void {
  aiEnabledLoaded = true;
  aiEnabled = value;
}
