// The system status check of the diagnostics tab: the permissions, the
// backend's health, the workspace credential and what the workspace offers,
// as rows of a label, a state and a detail. A probe that fails becomes a row
// state, never an error.

import type { PermissionSnapshot, PermissionState } from "../permissions";

export type StatusState = "ok" | "error" | "unknown";

export interface StatusRow {
  readonly label: string;
  readonly status: StatusState;
  readonly detail: string;
}

/** What "/healthz" answers. */
export interface BackendHealth {
  readonly status: unknown;
  readonly asr: boolean;
  readonly llm: boolean;
}

/** Where the check reads its facts; each may fail on its own. */
export interface SystemStatusProbe {
  readonly readPermissions: () => Promise<PermissionSnapshot>;
  readonly hasToken: () => Promise<boolean>;
  readonly readBackendHealth: () => Promise<BackendHealth>;
  readonly readWorkspaceStatus: () => Promise<Readonly<Record<string, unknown>>>;
}

/** GET "/healthz" of the origin, uncached; a status other than 2xx throws "HTTP " and the status. */
export async function readBackendHealth(baseUrl: string, fetchImpl: typeof fetch = fetch): Promise<BackendHealth> {
  const response = await fetchImpl(`${baseUrl.replace(/\/+$/, "")}/healthz`, { cache: "no-store" });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body: unknown = await response.json();
  const record = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  return { status: record.status, asr: Boolean(record.asr), llm: Boolean(record.llm) };
}

const UNKNOWN_PERMISSIONS: PermissionSnapshot = {
  microphone: "unknown",
  inputMonitoring: "unknown",
  accessibility: "unknown",
};

function permissionRow(label: string, state: PermissionState, clipboardFallback: boolean): StatusRow {
  if (state === "granted") return { label, status: "ok", detail: "已允许" };
  if (state === "unknown") return { label, status: "unknown", detail: "无法检测" };
  if (state === "prompt") return { label, status: "unknown", detail: "等待授权" };
  if (clipboardFallback && state === "denied") return { label, status: "unknown", detail: "未允许，将使用剪贴板" };
  return { label, status: "error", detail: "未允许" };
}

function capabilities(status: Readonly<Record<string, unknown>> | null): Record<string, unknown> {
  const value = status?.capabilities;
  return (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
}

/** The status rows, in their fixed order. */
export async function SystemStatusCheck(probe: SystemStatusProbe): Promise<StatusRow[]> {
  const [permissions, token, health] = await Promise.allSettled([
    probe.readPermissions(),
    probe.hasToken(),
    probe.readBackendHealth(),
  ]);
  const snapshot = permissions.status === "fulfilled" ? permissions.value : UNKNOWN_PERMISSIONS;
  const hasToken = token.status === "fulfilled" && token.value === true;
  const healthy = health.status === "fulfilled";

  let workspace: Readonly<Record<string, unknown>> | null = null;
  let tokenValid = false;
  if (hasToken) {
    try {
      workspace = await probe.readWorkspaceStatus();
      tokenValid = true;
    } catch {
      tokenValid = false;
    }
  }

  const rows: StatusRow[] = [
    permissionRow("麦克风", snapshot.microphone, false),
    permissionRow("输入监控", snapshot.inputMonitoring, false),
    permissionRow("辅助功能", snapshot.accessibility, true),
    healthy
      ? { label: "Murla API", status: "ok", detail: "连接正常" }
      : { label: "Murla API", status: "error", detail: "无法连接" },
  ];
  if (!hasToken) rows.push({ label: "团队认证", status: "unknown", detail: "尚未配置访问令牌" });
  else if (tokenValid) rows.push({ label: "团队认证", status: "ok", detail: "访问令牌有效" });
  else rows.push({ label: "团队认证", status: "error", detail: "令牌无效或服务不可用" });

  if (!healthy) {
    rows.push(
      { label: "语音识别", status: "error", detail: "后端不可用" },
      { label: "AI 整理", status: "error", detail: "后端不可用" },
    );
  } else if (!hasToken || !tokenValid || workspace === null) {
    rows.push(
      { label: "语音识别", status: "unknown", detail: "需要有效的团队认证" },
      { label: "AI 整理", status: "unknown", detail: "需要有效的团队认证" },
    );
  } else {
    const offered = capabilities(workspace);
    rows.push(
      offered.asr === true
        ? { label: "语音识别", status: "ok", detail: "已启用" }
        : { label: "语音识别", status: "error", detail: "未启用" },
      offered.llm === true
        ? { label: "AI 整理", status: "ok", detail: "已启用" }
        : { label: "AI 整理", status: "unknown", detail: "未启用" },
    );
  }
  return rows;
}
