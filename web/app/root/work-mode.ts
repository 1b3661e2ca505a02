// The main window's work mode.

import { getSetting } from "../../runtime/settings";

/** The page's work mode; always "server" whatever is stored. */
let workMode = "server";

export async function loadWorkMode(): Promise<void> {
  await getSetting("workMode", "server");
  workMode = "server";
}

export function currentWorkMode(): string {
  return workMode;
}
