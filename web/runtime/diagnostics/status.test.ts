import { describe, expect, it, vi } from "vitest";
import { readBackendHealth, SystemStatusCheck, type StatusRow, type SystemStatusProbe } from ".";

const GRANTED = { microphone: "granted", inputMonitoring: "granted", accessibility: "granted" } as const;

function probe(overrides: Partial<SystemStatusProbe> = {}): SystemStatusProbe {
  return {
    readPermissions: async () => GRANTED,
    hasToken: async () => true,
    readBackendHealth: async () => ({ status: "ok", asr: true, llm: true }),
    readWorkspaceStatus: async () => ({ capabilities: { asr: true, llm: true } }),
    ...overrides,
  };
}

const fail = async (): Promise<never> => {
  throw new Error("down");
};

/** The rows as "label status detail" lines. */
async function rows(p: SystemStatusProbe): Promise<string[]> {
  return (await SystemStatusCheck(p)).map((r: StatusRow) => `${r.label} ${r.status} ${r.detail}`);
}

describe("SystemStatusCheck", () => {
  it("lists every row in order when all is well", async () => {
    expect(await rows(probe())).toEqual([
      "麦克风 ok 已允许",
      "输入监控 ok 已允许",
      "辅助功能 ok 已允许",
      "Murla API ok 连接正常",
      "团队认证 ok 访问令牌有效",
      "语音识别 ok 已启用",
      "AI 整理 ok 已启用",
    ]);
  });

  it.each([
    [
      { microphone: "granted", inputMonitoring: "denied", accessibility: "denied" },
      ["麦克风 ok 已允许", "输入监控 error 未允许", "辅助功能 unknown 未允许，将使用剪贴板"],
    ],
    [
      { microphone: "prompt", inputMonitoring: "unknown", accessibility: "granted" },
      ["麦克风 unknown 等待授权", "输入监控 unknown 无法检测", "辅助功能 ok 已允许"],
    ],
    [
      { microphone: "denied", inputMonitoring: "granted", accessibility: "unknown" },
      ["麦克风 error 未允许", "输入监控 ok 已允许", "辅助功能 unknown 无法检测"],
    ],
  ] as const)("maps the permission states %o", async (snapshot, expected) => {
    expect((await rows(probe({ readPermissions: async () => snapshot }))).slice(0, 3)).toEqual(expected);
  });

  it("counts failed permissions as unknown and a failed token check as no token", async () => {
    const status = vi.fn(async () => ({}));
    const lines = await rows(probe({ readPermissions: fail, hasToken: fail, readWorkspaceStatus: status }));
    expect(lines).toEqual([
      "麦克风 unknown 无法检测",
      "输入监控 unknown 无法检测",
      "辅助功能 unknown 无法检测",
      "Murla API ok 连接正常",
      "团队认证 unknown 尚未配置访问令牌",
      "语音识别 unknown 需要有效的团队认证",
      "AI 整理 unknown 需要有效的团队认证",
    ]);
    expect(status).not.toHaveBeenCalled();
  });

  it("an unreachable backend marks both services unavailable even with a valid token", async () => {
    expect((await rows(probe({ readBackendHealth: fail }))).slice(3)).toEqual([
      "Murla API error 无法连接",
      "团队认证 ok 访问令牌有效",
      "语音识别 error 后端不可用",
      "AI 整理 error 后端不可用",
    ]);
  });

  it("a failed status read marks the token invalid; missing capabilities are off", async () => {
    expect((await rows(probe({ readWorkspaceStatus: fail }))).slice(4)).toEqual([
      "团队认证 error 令牌无效或服务不可用",
      "语音识别 unknown 需要有效的团队认证",
      "AI 整理 unknown 需要有效的团队认证",
    ]);
    expect(
      (await rows(probe({ readWorkspaceStatus: async () => ({ capabilities: { asr: "yes" } }) }))).slice(5),
    ).toEqual(["语音识别 error 未启用", "AI 整理 unknown 未启用"]);
  });
});

describe("readBackendHealth", () => {
  it("asks /healthz uncached and turns asr and llm into booleans", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ status: "ok", asr: 1, llm: null })));
    await expect(readBackendHealth("http://127.0.0.1:8765/", fetchMock)).resolves.toEqual({
      status: "ok",
      asr: true,
      llm: false,
    });
    expect(fetchMock).toHaveBeenCalledWith("http://127.0.0.1:8765/healthz", { cache: "no-store" });
  });

  it("fails with the HTTP status", async () => {
    const fetchMock = vi.fn(async () => new Response("no", { status: 503 }));
    await expect(readBackendHealth("http://127.0.0.1:8765", fetchMock)).rejects.toThrow("HTTP 503");
  });
});
