// The main window's update state: the automatic check, the download and the
// hand-over of the verified image, each reported to the subscribers (the
// update dialog). The native side keeps no update state; this store carries
// the version information and the downloaded file's path.

import { CURRENT_VERSION, type VersionInfo } from "./manifest";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "downloaded" | "opening" | "error";

export interface UpdateState {
  readonly phase: UpdatePhase;
  readonly version?: string;
  readonly info?: VersionInfo;
  readonly filePath?: string;
  readonly error?: string;
}

export const INCOMPLETE_FOR_DOWNLOAD = "更新清单不完整，已停止下载。";
export const INCOMPLETE_FOR_OPEN = "更新清单不完整，无法复验安装包。";

/** What the store calls; the real ones are the manifest fetch and the two native commands. */
export interface UpdateDependencies {
  readonly autoCheckEnabled: () => Promise<boolean>;
  readonly fetchManifest: (currentVersion: string) => Promise<VersionInfo>;
  readonly downloadUpdate: (url: string, sha512: string, size: number) => Promise<string>;
  readonly installDownloadedUpdate: (filePath: string, sha512: string, size: number) => Promise<unknown>;
}

export interface UpdateStore {
  getState(): UpdateState;
  subscribe(listener: (state: UpdateState) => void): () => void;
  autoCheckForUpdates(): Promise<void>;
  download(): Promise<void>;
  open(): Promise<void>;
  dismiss(): void;
}

/** The error of a rejected command or a thrown exception as text. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function createUpdateStore(deps: UpdateDependencies): UpdateStore {
  let state: UpdateState = { phase: "idle" };
  const listeners = new Set<(state: UpdateState) => void>();
  const set = (next: UpdateState) => {
    state = next;
    for (const listener of listeners) listener(state);
  };
  const known = () => ({
    ...(state.version !== undefined ? { version: state.version } : {}),
    ...(state.info !== undefined ? { info: state.info } : {}),
  });

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async autoCheckForUpdates() {
      if (!(await deps.autoCheckEnabled())) return;
      set({ phase: "checking" });
      const info = await deps.fetchManifest(CURRENT_VERSION);
      if (info.error !== null || !info.hasUpdate) {
        set({ phase: "idle" });
        return;
      }
      set({ phase: "available", version: info.latestVersion ?? "", info });
    },
    async download() {
      const base = known();
      const info = state.info;
      if (!info?.downloadUrl || !info.expectedSha512 || !info.expectedSize) {
        set({ phase: "error", ...base, error: INCOMPLETE_FOR_DOWNLOAD });
        return;
      }
      set({ phase: "downloading", ...base });
      try {
        const filePath = await deps.downloadUpdate(info.downloadUrl, info.expectedSha512, info.expectedSize);
        set({ phase: "downloaded", ...base, filePath });
      } catch (error) {
        set({ phase: "error", ...base, error: failureText(error) });
      }
    },
    async open() {
      const base = known();
      const { filePath, info } = state;
      const withPath = { ...base, ...(filePath !== undefined ? { filePath } : {}) };
      if (!filePath || !info?.expectedSha512 || !info.expectedSize) {
        set({ phase: "error", ...withPath, error: INCOMPLETE_FOR_OPEN });
        return;
      }
      set({ phase: "opening", ...withPath });
      try {
        await deps.installDownloadedUpdate(filePath, info.expectedSha512, info.expectedSize);
        set({ phase: "idle" });
      } catch (error) {
        set({ phase: "error", ...withPath, error: failureText(error) });
      }
    },
    dismiss() {
      set({ phase: "idle" });
    },
  };
}
