import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isBlockedApiHost } from "../stream/api-config";
import { installNativeShell, removeNativeShell, setPageAddress } from "../../test/support/fake-native-shell";

type Workspace = typeof import(".");

// The origin in effect is per page: every test loads a fresh copy, as a page load does.
async function freshWorkspace(): Promise<Workspace> {
  vi.resetModules();
  return import(".");
}

interface OriginCase {
  readonly case: string;
  readonly input: string;
  readonly normalized?: string;
  readonly error?: string;
  readonly loopbackHost: boolean;
}

// The same table the native origin tests read.
const here = path.dirname(fileURLToPath(import.meta.url));
const originCases = JSON.parse(
  readFileSync(path.resolve(here, "../../../tests/fixtures/backend-origin-cases.json"), "utf8"),
) as OriginCase[];

beforeEach(() => {
  removeNativeShell();
  setPageAddress("");
});

afterEach(() => {
  removeNativeShell();
});

describe("the shared origin cases", () => {
  it("isLoopbackUrl agrees with the native side's loopback hosts", async () => {
    const { isLoopbackUrl } = await freshWorkspace();
    for (const c of originCases) expect(isLoopbackUrl(c.input.trim()), c.case).toBe(c.loopbackHost);
  });

  it("the streaming client's block list refuses exactly the hosts the native side refuses", () => {
    const BLOCKED = "第三方模型域名不能作为 Murla 团队服务器";
    const checked = originCases.filter((c) => c.normalized !== undefined || c.error === BLOCKED);
    expect(checked.filter((c) => c.error === BLOCKED).length).toBeGreaterThan(0);
    for (const c of checked)
      expect(isBlockedApiHost(new URL(c.input.trim()).hostname), c.case).toBe(c.error === BLOCKED);
  });

  it("the browser reads every accepted origin as the native side normalises it", () => {
    for (const c of originCases) {
      if (c.normalized !== undefined) {
        expect(new URL(c.input.trim()).href.replace(/\/+$/, ""), c.case).toBe(c.normalized);
      } else if (c.error === "Murla API 地址无效") {
        expect(() => new URL(c.input.trim()), c.case).toThrow();
      }
    }
  });
});

describe("initBackendBaseUrl", () => {
  it("takes the stored origin without its trailing slash and registers nothing", async () => {
    const shell = installNativeShell().answer("store_get", " https://team.example.com/ ");
    const ws = await freshWorkspace();
    expect(ws.currentBackendBaseUrl()).toBe(ws.defaultBackendBaseUrl);
    await expect(ws.initBackendBaseUrl()).resolves.toBe("https://team.example.com");
    expect(ws.currentBackendBaseUrl()).toBe("https://team.example.com");
    expect(ws.isTeamEnrollmentRequired()).toBe(true);
    expect(shell.commands()).toEqual(["store_get"]);
  });

  it("registers the loopback default silently when nothing is stored", async () => {
    for (const stored of [null, "", "  ", 42]) {
      const shell = installNativeShell()
        .answer("store_get", stored)
        .answer("set_trusted_backend_url", "http://127.0.0.1:8765");
      const ws = await freshWorkspace();
      await expect(ws.initBackendBaseUrl()).resolves.toBe("http://127.0.0.1:8765");
      expect(shell.calls.at(-1)).toEqual({
        command: "set_trusted_backend_url",
        args: { value: "http://127.0.0.1:8765", interactive: false },
      });
      expect(ws.isTeamEnrollmentRequired()).toBe(false);
    }
  });
});

describe("setBackendBaseUrl", () => {
  it("asks through the trust dialog, keeps the native answer and then tells the voice runtime", async () => {
    const shell = installNativeShell().answer("set_trusted_backend_url", "https://team.example.com");
    const ws = await freshWorkspace();
    await expect(ws.setBackendBaseUrl("  HTTPS://Team.Example.com//  ")).resolves.toBe("https://team.example.com");
    expect(shell.calls).toEqual([
      { command: "set_trusted_backend_url", args: { value: "HTTPS://Team.Example.com", interactive: true } },
      { command: "plugin:event|emit", args: { event: "recorder-reconnect", payload: undefined } },
    ]);
    expect(ws.currentBackendBaseUrl()).toBe("https://team.example.com");
  });

  it("an origin that stays the same sends nothing to the voice runtime", async () => {
    const shell = installNativeShell().answer("set_trusted_backend_url", "https://team.example.com");
    const ws = await freshWorkspace();
    await ws.setBackendBaseUrl("https://team.example.com");
    await ws.setBackendBaseUrl("https://TEAM.example.com/");
    expect(shell.commands()).toEqual(["set_trusted_backend_url", "plugin:event|emit", "set_trusted_backend_url"]);
  });

  it("a change stands when the notice to the voice runtime cannot be sent", async () => {
    const shell = installNativeShell()
      .answer("set_trusted_backend_url", "https://team.example.com")
      .fail("plugin:event|emit", "event bus gone");
    const ws = await freshWorkspace();
    await expect(ws.setBackendBaseUrl("https://team.example.com")).resolves.toBe("https://team.example.com");
    expect(ws.currentBackendBaseUrl()).toBe("https://team.example.com");
    expect(shell.commands()).toEqual(["set_trusted_backend_url", "plugin:event|emit"]);
  });

  it("a refusal keeps the origin in effect; an empty text never reaches the native side", async () => {
    const shell = installNativeShell().fail("set_trusted_backend_url", "用户取消了团队服务器信任确认");
    const ws = await freshWorkspace();
    await expect(ws.setBackendBaseUrl("https://team.example.com")).rejects.toBe("用户取消了团队服务器信任确认");
    await expect(ws.setBackendBaseUrl(" / ")).rejects.toBe("服务地址不能为空");
    expect(shell.calls).toHaveLength(1);
    expect(ws.currentBackendBaseUrl()).toBe(ws.defaultBackendBaseUrl);
  });

  it("a plain browser keeps the value without any check", async () => {
    const ws = await freshWorkspace();
    await expect(ws.setBackendBaseUrl("http://team.example.com/")).resolves.toBe("http://team.example.com");
    expect(ws.isTeamEnrollmentRequired()).toBe(true);
  });
});

describe("the credential and enrollment", () => {
  it("the preview follows the page's query", async () => {
    const ws = await freshWorkspace();
    await expect(ws.hasWorkspaceToken()).resolves.toBe(false);
    setPageAddress("?workspaceToken=1&teamEnrollment=1");
    await expect(ws.hasWorkspaceToken()).resolves.toBe(true);
    expect(ws.isTeamEnrollmentRequired()).toBe(true);
    setPageAddress("?teamEnrollment=0");
    expect(ws.isTeamEnrollmentRequired()).toBe(false);
  });

  it("token wrappers trim, refuse blanks and pass native answers on", async () => {
    const shell = installNativeShell().answer("has_workspace_token", true);
    const ws = await freshWorkspace();
    await expect(ws.hasWorkspaceToken()).resolves.toBe(true);
    await expect(ws.setWorkspaceToken(" \t ")).rejects.toBe("团队访问令牌不能为空");
    await ws.setWorkspaceToken("  abc  ");
    await ws.deleteWorkspaceToken();
    expect(shell.calls).toEqual([
      { command: "has_workspace_token", args: {} },
      { command: "set_workspace_token", args: { token: "abc" } },
      { command: "delete_workspace_token", args: {} },
    ]);
  });

  it("enrollment sends trimmed values, the origin without a slash and the code in upper case", async () => {
    const answer = { name: "Team", role: "member", user_id: "u-1", user_name: "Ann" };
    const shell = installNativeShell().answer("enroll_workspace", answer);
    const ws = await freshWorkspace();
    const record = {
      baseUrl: " https://team.example.com/ ",
      inviteCode: " abcd-efgh-jkmn ",
      userName: " Ann ",
      deviceLabel: " Laptop ",
    };
    await expect(ws.enrollWorkspace(record)).resolves.toEqual(answer);
    expect(JSON.stringify(shell.calls[0])).toBe(
      JSON.stringify({
        command: "enroll_workspace",
        args: {
          baseUrl: "https://team.example.com",
          inviteCode: "ABCD-EFGH-JKMN",
          userName: "Ann",
          deviceLabel: "Laptop",
        },
      }),
    );

    removeNativeShell();
    await expect(ws.enrollWorkspace(record)).resolves.toEqual({
      name: "Murla 预览团队",
      role: "member",
      user_id: "preview-member",
      user_name: "Ann",
    });
  });

  it("a stream ticket is asked of the native side for the given origin", async () => {
    const shell = installNativeShell().answer("request_workspace_stream_ticket", "t".repeat(40));
    const ws = await freshWorkspace();
    await expect(ws.requestStreamTicket("http://127.0.0.1:8765")).resolves.toBe("t".repeat(40));
    expect(shell.calls).toEqual([
      { command: "request_workspace_stream_ticket", args: { baseUrl: "http://127.0.0.1:8765" } },
    ]);
  });
});
