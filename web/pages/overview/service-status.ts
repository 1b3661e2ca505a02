import { currentBackendBaseUrl, hasWorkspaceToken } from "../../runtime/workspace";
import { getWorkspaceStatus } from "../../shell/native-bridge";

export type ServiceState = "checking" | "ready" | "asr_unavailable" | "needs_setup" | "unreachable";

export const SERVICE_STATE_LABELS: Readonly<Record<ServiceState, string>> = Object.freeze({
  checking: "正在检查团队 API",
  ready: "语音输入已就绪",
  asr_unavailable: "语音识别 API 尚未启用",
  needs_setup: "团队 API 尚未连接",
  unreachable: "团队 API 当前不可用",
});

export interface ServiceStatusSources {
  readonly hasWorkspaceToken: () => Promise<boolean>;
  readonly fetchWorkspaceStatus: (baseUrl: string) => Promise<Readonly<Record<string, unknown>>>;
  readonly currentBackendBaseUrl: () => string;
}

/** The workspace service's status object; fails with the command's error text. */
async function fetchWorkspaceStatus(baseUrl: string): Promise<Readonly<Record<string, unknown>>> {
  const status: unknown = await getWorkspaceStatus(baseUrl);
  if (status === null || typeof status !== "object" || Array.isArray(status)) throw new Error("Murla 工作区响应无效");
  return status as Readonly<Record<string, unknown>>;
}

const defaultSources: ServiceStatusSources = { hasWorkspaceToken, fetchWorkspaceStatus, currentBackendBaseUrl };

/** The workspace service's readiness; any failure gives "unreachable". */
export async function checkServiceStatus(sources: ServiceStatusSources = defaultSources): Promise<ServiceState> {
  try {
    if (!(await sources.hasWorkspaceToken())) return "needs_setup";
    const status = await sources.fetchWorkspaceStatus(sources.currentBackendBaseUrl());
    const capabilities = status.capabilities;
    if (capabilities === null || typeof capabilities !== "object") return "unreachable";
    return (capabilities as Record<string, unknown>).asr === true ? "ready" : "asr_unavailable";
  } catch {
    return "unreachable";
  }
}
