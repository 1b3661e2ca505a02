// The backend connection as the main window's root and overview use it: the
// origin in effect, whether team enrollment is needed, the workspace
// credential and status, the work mode, the AI switch and the stored user
// statistics.

import { emptyUserStats, type UserStats } from "../../runtime/prompts";
import { getSetting } from "../../runtime/settings";
import { isLoopbackUrl } from "../../runtime/workspace";
import { getWorkspaceStatus } from "../../shell/native-bridge";

// The origin in effect, the enrollment rule and the credential check are the
// voice runtime's workspace module; this file adds what only the main window
// needs.
export {
  currentBackendBaseUrl,
  defaultBackendBaseUrl as DEFAULT_BACKEND_BASE_URL,
  hasWorkspaceToken,
  initBackendBaseUrl,
  isTeamEnrollmentRequired,
} from "../../runtime/workspace";

/** Whether the host of an origin is a loopback host; an unparsable origin is not. */
export const isLoopbackOrigin = isLoopbackUrl;

/** The workspace service's status object; fails with the command's error text. */
export async function fetchWorkspaceStatus(baseUrl: string): Promise<Readonly<Record<string, unknown>>> {
  const status: unknown = await getWorkspaceStatus(baseUrl);
  if (status === null || typeof status !== "object" || Array.isArray(status)) throw new Error("Murla 工作区响应无效");
  return status as Readonly<Record<string, unknown>>;
}

/** The page's work mode; always "server" whatever is stored. */
let workMode = "server";

export async function loadWorkMode(): Promise<void> {
  await getSetting("workMode", "server");
  workMode = "server";
}

export function currentWorkMode(): string {
  return workMode;
}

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

/** The stored user statistics, read as the voice runtime reads them for its prompts. */
export { loadUserStats, normalizeUserStats, type UserStats } from "../../runtime/prompts";

export const EMPTY_USER_STATS: UserStats = Object.freeze(emptyUserStats());
