import { Buffer } from "node:buffer";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TeamWorkspacePage } from ".";
import { basicAuthorization, fetchWorkspaceStatus, providerPayload } from "./api";
import { clampMaxUses, formatWorkspaceTime, inviteState } from "./rules";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { click, field, hasButton, statusText, type } from "../../test/support/page-controls";

interface SeenRequest {
  readonly method: string;
  readonly url: string;
  readonly headers: Record<string, string>;
  readonly body: unknown;
  readonly cache: string | undefined;
}

/** A stand-in backend for fetch: answers by "METHOD path" and records every request. */
function backend(routes: Record<string, { status?: number; body?: unknown }>) {
  const seen: SeenRequest[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      seen.push({
        method,
        url,
        headers: { ...(init.headers as Record<string, string>) },
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
        cache: init.cache,
      });
      const route = routes[`${method} ${new URL(url).pathname}`] ?? { status: 404 };
      return new Response(route.body === undefined ? null : JSON.stringify(route.body), {
        status: route.status ?? 200,
      });
    }),
  );
  return seen;
}

const ADMIN_STATUS = {
  workspace: { name: "研发部", role: "admin", user_name: "王芳" },
  providers: {
    asr: { enabled: true, provider_label: "内部 ASR", model: "paraformer", last_test_status: "ok" },
    llm: { enabled: false, provider_label: "", model: "", last_test_status: "" },
  },
};

function workspaceShell({ tokenHeld, status }: { tokenHeld: boolean; status?: unknown }): FakeNativeShell {
  return installNativeShell("main")
    .answer("has_workspace_token", tokenHeld)
    .answer("get_workspace_status", status ?? null)
    .answer("set_trusted_backend_url", (args: { value: string }) => args.value)
    .answer("set_workspace_token", null)
    .answer("delete_workspace_token", null);
}

async function showPage() {
  const host = render(<TeamWorkspacePage />);
  await act(settle);
  return host;
}

async function press(host: HTMLElement, text: string) {
  click(host, text);
  await act(settle);
  await act(settle);
}

beforeEach(() => {
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => {
  removeNativeShell();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("workspace client rules", () => {
  it.each([
    ["admin", "secret"],
    ["管理员", "密码🔑"],
    ["Zoë", "pässwörd"],
  ])("encodes the Basic credential of %s from UTF-8", (userName, password) => {
    const expected = `Basic ${Buffer.from(`${userName}:${password}`, "utf8").toString("base64")}`;
    expect(basicAuthorization({ userName, password })).toBe(expected);
  });

  it.each([
    ["only a provider name", { provider: "custom", endpoint: "", model: " ", apiKey: "" }, {}],
    [
      "an endpoint",
      { provider: "openai-compatible", endpoint: "https://asr.corp", model: "", apiKey: "" },
      { provider: "openai-compatible", endpoint: "https://asr.corp", model: "", language: "", api_key: "" },
    ],
  ])("sends the ASR form with %s as %j", (_what, asr, expected) => {
    const llm = { provider: "openai-compatible", endpoint: "", model: "qwen", apiKey: "k" };
    expect(providerPayload({ asr, llm })).toEqual({
      asr: expected,
      llm: { provider: "openai-compatible", endpoint: "", model: "qwen", timeout_sec: 15, api_key: "k" },
    });
  });

  it.each([
    ["0", 1],
    ["99", 50],
    ["", 1],
    ["abc", 1],
    ["7", 7],
  ])("clamps the use count %j to %i", (typed, expected) => expect(clampMaxUses(typed)).toBe(expected));

  it.each([
    [{ revoked: true, use_count: 5, max_uses: 1, expires_at: 0 }, "已撤销"],
    [{ revoked: false, use_count: 1, max_uses: 1, expires_at: 0 }, "已用尽"],
    [{ revoked: false, use_count: 0, max_uses: 1, expires_at: 1000 }, "已过期"],
    [{ revoked: false, use_count: 0, max_uses: 2, expires_at: 1001 }, "可使用"],
  ])("an invite %j at 1000 s is %s", (invite, expected) => {
    expect(inviteState({ invite_id: "i", label: "l", ...invite }, 1000)).toBe(expected);
  });

  it("shows an empty last-use time as not used", () => {
    expect(formatWorkspaceTime(null)).toBe("尚未使用");
    expect(formatWorkspaceTime("")).toBe("尚未使用");
    expect(formatWorkspaceTime(0)).toMatch(/\d{2}/);
  });

  it("asks with a typed token directly and refuses a blank one", async () => {
    const seen = backend({ "GET /api/v1/workspace/status": { body: { workspace: { name: "A" } } } });
    await expect(fetchWorkspaceStatus("http://127.0.0.1:8765/", " tok ")).resolves.toEqual({
      workspace: { name: "A" },
    });
    expect(seen[0]).toMatchObject({
      url: "http://127.0.0.1:8765/api/v1/workspace/status",
      headers: { Authorization: "Bearer tok" },
      cache: "no-store",
    });
    await expect(fetchWorkspaceStatus("http://127.0.0.1:8765", "  ")).rejects.toBe("请先输入团队访问令牌");
    await expect(fetchWorkspaceStatus("http://intranet.corp", "tok")).rejects.toThrow(
      "Internal Murla API endpoints must use HTTPS",
    );
    expect(seen).toHaveLength(1);
  });
});

describe("team workspace page", () => {
  it("reads the stored credential's status on show", async () => {
    workspaceShell({ tokenHeld: true, status: ADMIN_STATUS });
    const host = await showPage();
    expect(host.textContent).toContain("当前工作区：研发部 · 身份：王芳 · 角色：admin");
    expect(statusText(host)).toContain("团队工作区连接正常");
    expect(host.textContent).toContain("已启用 · 内部 ASR");
    expect(host.textContent).toContain("未启用 · -");
    expect(host.querySelector('[data-murla-team-role="admin"]')).not.toBeNull();
    expect(host.querySelector("[data-murla-team-membership-admin]")).not.toBeNull();
  });

  it("shows the not-connected card and reads nothing without a stored credential", async () => {
    const shell = workspaceShell({ tokenHeld: false });
    const host = await showPage();
    expect(shell.commands()).not.toContain("get_workspace_status");
    expect(host.textContent).toContain("当前工作区：未连接团队工作区 · 身份：未认证 · 角色：-");
    expect(host.textContent).toContain("未连接团队");
    expect(hasButton(host, "刷新")).toBe(false);
    expect((host.querySelector("button:not([aria-label])") as HTMLButtonElement | null)?.textContent).toBe("连接");
  });

  it("shows a member only the connection and the member card", async () => {
    workspaceShell({ tokenHeld: true, status: { workspace: { name: "研发部", role: "member", user_name: "李雷" } } });
    const host = await showPage();
    expect(host.textContent).toContain("成员模式");
    expect(host.querySelector('[data-murla-team-role="admin"]')).toBeNull();
    expect(host.querySelector("[data-murla-team-membership-admin]")).toBeNull();
  });

  it("connects: status with the typed token, then trust, then the token is stored", async () => {
    const shell = workspaceShell({ tokenHeld: false });
    const seen = backend({ "GET /api/v1/workspace/status": { body: ADMIN_STATUS } });
    const host = await showPage();
    type(field(host, "团队访问令牌"), "member-token");
    await press(host, "连接");
    expect(seen.map((r) => r.headers.Authorization)).toEqual(["Bearer member-token"]);
    expect(shell.commands().filter((c) => c.startsWith("set_"))).toEqual([
      "set_trusted_backend_url",
      "set_workspace_token",
    ]);
    expect(shell.calls.find((c) => c.command === "set_workspace_token")?.args).toEqual({ token: "member-token" });
    expect(statusText(host)).toContain("团队工作区连接正常");
    expect(field(host, "团队访问令牌").value).toBe("");
  });

  it("stores no token when the trust dialog is refused, and clears the field", async () => {
    const shell = workspaceShell({ tokenHeld: false }).fail("set_trusted_backend_url", "用户取消了团队服务器信任确认");
    const seen = backend({ "GET /api/v1/workspace/status": { body: ADMIN_STATUS } });
    const host = await showPage();
    type(field(host, "团队访问令牌"), "member-token");
    await press(host, "连接");
    expect(seen).toHaveLength(1);
    expect(shell.commands()).not.toContain("set_workspace_token");
    expect(statusText(host)).toContain("连接失败：用户取消了团队服务器信任确认");
    expect(field(host, "团队访问令牌").value).toBe("");
  });

  it("shows a rejected token as the HTTP failure of an error object", async () => {
    workspaceShell({ tokenHeld: false });
    backend({ "GET /api/v1/workspace/status": { status: 401 } });
    const host = await showPage();
    type(field(host, "团队访问令牌"), "bad");
    await press(host, "连接");
    expect(statusText(host)).toContain("连接失败：Error: Murla workspace API failed: HTTP 401");
  });

  it("disconnects and clears role and providers", async () => {
    const shell = workspaceShell({ tokenHeld: true, status: ADMIN_STATUS });
    const host = await showPage();
    await press(host, "断开");
    expect(shell.commands()).toContain("delete_workspace_token");
    expect(host.textContent).toContain("当前工作区：未连接团队工作区 · 身份：未认证 · 角色：-");
    expect(host.textContent).toContain("未启用 · 未配置");
    expect(statusText(host)).toContain("已从当前团队工作区断开");
  });

  it("refresh failure clears the role", async () => {
    const shell = workspaceShell({ tokenHeld: true, status: ADMIN_STATUS });
    const host = await showPage();
    shell.fail("get_workspace_status", "团队访问令牌未配置");
    await press(host, "刷新");
    expect(statusText(host)).toContain("团队工作区暂未连接：团队访问令牌未配置");
    expect(host.textContent).toContain("角色：-");
  });
});

describe("administrator actions", () => {
  const INVITE = {
    invite_id: "inv/1",
    label: "新成员",
    use_count: 0,
    max_uses: 3,
    expires_at: 4_102_444_800,
    revoked: false,
  };
  const MEMBER = {
    credential_id: "cred 1",
    user_name: "李雷",
    device_label: "MacBook",
    revoked: false,
    last_used_at: null,
  };

  async function adminPage(routes: Record<string, { status?: number; body?: unknown }>) {
    workspaceShell({ tokenHeld: true, status: ADMIN_STATUS });
    const seen = backend(routes);
    const host = await showPage();
    const membership = host.querySelector("[data-murla-team-membership-admin]") as HTMLElement;
    const providers = host.querySelector('[data-murla-team-role="admin"]') as HTMLElement;
    return { host, seen, membership, providers };
  }

  it("creates an invite with the typed credentials, shows its code once and reloads both lists", async () => {
    const { seen, membership } = await adminPage({
      "POST /api/v1/admin/invites": { body: { ...INVITE, code: "ABCD-EFGH-JKLM" } },
      "GET /api/v1/admin/invites": { body: { invites: [INVITE] } },
      "GET /api/v1/admin/members": { body: { members: [MEMBER] } },
    });
    type(field(membership, "管理员密码"), "密码");
    type(field(membership, "可用次数"), "99");
    type(field<HTMLSelectElement>(membership, "有效期"), "604800");
    await press(membership, "创建邀请码");
    const post = seen.find((r) => r.method === "POST")!;
    expect(post.headers).toEqual({
      Authorization: basicAuthorization({ userName: "admin", password: "密码" }),
      "Content-Type": "application/json",
    });
    expect(post.body).toEqual({ label: "新成员", expires_in_seconds: 604800, max_uses: 50 });
    expect(seen.filter((r) => r.method === "GET").map((r) => r.cache)).toEqual(["no-store", "no-store"]);
    expect(membership.textContent).toContain("邀请码只显示一次");
    expect(membership.textContent).toContain("ABCD-EFGH-JKLM");
    expect(membership.textContent).toContain("1 条");
    expect(membership.textContent).toContain("可使用 · 0/3 次 · 到期 ");
    expect(membership.textContent).toContain("李雷 · MacBook");
    expect(membership.textContent).toContain("可使用 · 最近使用 尚未使用");
    expect(statusText(membership)).toBe("邀请码已创建，请立即安全发送给成员");
    expect(field(membership, "管理员密码").value).toBe("");
  });

  it("revokes and removes with URL-encoded ids after confirming", async () => {
    const { seen, membership } = await adminPage({
      "GET /api/v1/admin/invites": { body: { invites: [INVITE] } },
      "GET /api/v1/admin/members": { body: { members: [MEMBER] } },
      "DELETE /api/v1/admin/invites/inv%2F1": { status: 204 },
      "DELETE /api/v1/admin/members/cred%201": { status: 500 },
    });
    type(field(membership, "管理员密码"), "pw");
    await press(membership, "刷新列表");
    expect(statusText(membership)).toBe("团队成员和邀请码已刷新");
    type(field(membership, "管理员密码"), "pw");
    await press(membership, "撤销邀请码");
    expect(window.confirm).toHaveBeenLastCalledWith("撤销邀请码“新成员”？撤销后不能恢复。");
    expect(statusText(membership)).toBe("邀请码已撤销");
    type(field(membership, "管理员密码"), "pw");
    await press(membership, "移除成员设备");
    expect(window.confirm).toHaveBeenLastCalledWith("移除“李雷”的设备“MacBook”？");
    expect(statusText(membership)).toBe("移除失败：Error: Murla workspace API failed: HTTP 500");
    expect(seen.filter((r) => r.method === "DELETE").map((r) => new URL(r.url).pathname)).toEqual([
      "/api/v1/admin/invites/inv%2F1",
      "/api/v1/admin/members/cred%201",
    ]);
  });

  it("asks for credentials before any membership request", async () => {
    const { seen, membership } = await adminPage({});
    type(field(membership, "管理员账号"), "  ");
    type(field(membership, "管理员密码"), "pw");
    await press(membership, "刷新列表");
    expect(statusText(membership)).toBe("请输入管理员账号和密码");
    expect(seen).toHaveLength(0);
    expect(field(membership, "管理员密码").value).toBe("");
  });

  it.each([
    ["测试 API", "POST /api/v1/admin/providers/test", { ok: true }, "已启用的 API 测试通过", true],
    ["测试 API", "POST /api/v1/admin/providers/test", { ok: false }, "API 测试未通过，请检查后端配置", true],
    ["测试已保存", "POST /api/v1/admin/providers/test-saved", { ok: false }, "已保存的 API 测试未通过", false],
    [
      "保存到后端",
      "POST /api/v1/admin/providers/configure",
      { ok: true },
      "配置已写入 Murla 后端，客户端未保存供应商密钥",
      true,
    ],
    [
      "保存到后端",
      "POST /api/v1/admin/providers/configure",
      undefined,
      "保存失败：Error: Murla workspace API failed: HTTP 403",
      true,
    ],
  ])("%s answering %j shows %s", async (action, route, reply, expected, keysCleared) => {
    const asr = { enabled: true, provider_label: "新 ASR", model: "m1", last_test_status: "ok" };
    const { seen, providers, host } = await adminPage({
      [route]: reply === undefined ? { status: 403 } : { body: { ...reply, asr, llm: asr } },
    });
    const asrForm = providers.querySelector('[aria-label="语音识别 API"]') as HTMLElement;
    type(field(asrForm, "API Key"), "sk-asr");
    type(field(providers, "管理员密码"), "pw");
    await press(providers, action);
    expect(statusText(providers)).toBe(expected);
    expect(seen.map((r) => `${r.method} ${new URL(r.url).pathname}`)).toEqual([route]);
    if (route.endsWith("test-saved")) expect(seen[0]!.body).toBeUndefined();
    else expect((seen[0]!.body as { asr: { api_key: string } }).asr.api_key).toBe("sk-asr");
    expect(field(providers, "管理员密码").value).toBe("");
    expect(field(asrForm, "API Key").value).toBe(keysCleared ? "" : "sk-asr");
    if (reply !== undefined) expect(host.textContent).toContain("已启用 · 新 ASR");
  });
});
