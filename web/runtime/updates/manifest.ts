// The update manifest of the trusted workspace origin: fetched without
// caching and without following redirects, validated, and compared with the
// running version.

import { APP_VERSION } from "../../shell/generated/version";
import { currentBackendBaseUrl } from "../workspace";

export const CURRENT_VERSION = APP_VERSION;
export const UPDATE_RELEASE_PATH = "/api/desktop-updates/macos/arm64/";
const MANIFEST_TIMEOUT_MS = 10_000;
const MAX_UPDATE_BYTES = 1_073_741_824;

/** What the main window knows of an offered update. */
export interface VersionInfo {
  readonly hasUpdate: boolean;
  readonly currentVersion: string;
  readonly latestVersion: string | null;
  readonly downloadUrl: string | null;
  readonly releaseDate: string | null;
  readonly expectedSha512: string | null;
  readonly expectedSize: number | null;
  readonly error: string | null;
}

export interface UpdateManifest {
  readonly version: string;
  readonly filename: string;
  readonly sha512: string;
  readonly size: number;
  readonly releaseDate: string | null;
}

const VERSION = /^\d+\.\d+\.\d+$/;
const FILE_NAME = /^(?!\.)[A-Za-z0-9._-]+\.dmg$/;
const SHA512_HEX = /^[0-9a-fA-F]{128}$/;
const SHA512_BASE64 = /^[A-Za-z0-9+/]{86}==$/;

function trimmed(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** Reads a parsed manifest; throws an Error with the first rule it breaks. */
export function validateUpdateManifest(value: unknown): UpdateManifest {
  const raw = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const version = trimmed(raw.version);
  if (!VERSION.test(version)) throw new Error("更新版本号无效");
  const filename = trimmed(raw.path !== undefined && raw.path !== null ? raw.path : raw.filename);
  if (!FILE_NAME.test(filename)) throw new Error("更新包必须是安全的 DMG 文件名");
  const sha512 = trimmed(raw.sha512);
  if (!SHA512_HEX.test(sha512) && !SHA512_BASE64.test(sha512)) throw new Error("更新清单缺少有效的 SHA-512 校验值");
  const size =
    typeof raw.size === "string" ? (raw.size.trim() === "" ? Number.NaN : Number(raw.size.trim())) : raw.size;
  if (typeof size !== "number" || !Number.isSafeInteger(size) || size <= 0 || size > MAX_UPDATE_BYTES) {
    throw new Error("更新包大小无效");
  }
  return { version, filename, sha512, size, releaseDate: typeof raw.releaseDate === "string" ? raw.releaseDate : null };
}

/** Compares dotted versions part by part as numbers; a missing part counts as 0. */
export function compareVersions(a: string, b: string): number {
  const left = a.split(".");
  const right = b.split(".");
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = Number(left[i] ?? 0);
    const y = Number(right[i] ?? 0);
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

/**
 * The version information from the manifest at `origin`. Never throws: a
 * 404 means no update is offered, any other failure lands in `error`. A
 * redirect is a failure, never followed.
 */
export async function fetchUpdateManifest(
  currentVersion: string,
  origin: string = currentBackendBaseUrl(),
): Promise<VersionInfo> {
  const info: VersionInfo = {
    hasUpdate: false,
    currentVersion,
    latestVersion: null,
    downloadUrl: null,
    releaseDate: null,
    expectedSha512: null,
    expectedSize: null,
    error: null,
  };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MANIFEST_TIMEOUT_MS);
  try {
    const response = await fetch(`${origin}${UPDATE_RELEASE_PATH}manifest`, {
      cache: "no-store",
      redirect: "error",
      signal: controller.signal,
    });
    if (!response.ok) return response.status === 404 ? info : { ...info, error: `HTTP ${response.status}` };
    const manifest = validateUpdateManifest(await response.json());
    return {
      ...info,
      hasUpdate: compareVersions(manifest.version, currentVersion) > 0,
      latestVersion: manifest.version,
      releaseDate: manifest.releaseDate,
      expectedSha512: manifest.sha512,
      expectedSize: manifest.size,
      downloadUrl: `${origin}${UPDATE_RELEASE_PATH}${encodeURIComponent(manifest.filename)}`,
    };
  } catch (error) {
    return { ...info, error: String(error) };
  } finally {
    clearTimeout(timer);
  }
}
