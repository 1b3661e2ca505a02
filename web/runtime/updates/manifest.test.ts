// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { compareVersions, fetchUpdateManifest, validateUpdateManifest } from ".";
import { startWorkspaceServer, type WorkspaceServer } from "../../test/support/workspace-server";

// The manifest fetch against the real workspace server, whose answers are
// injected through its control surface.

const MANIFEST = "/api/desktop-updates/macos/arm64/manifest";
const SHA = "ab".repeat(64);

let server: WorkspaceServer;

beforeAll(async () => {
  server = await startWorkspaceServer();
}, 60_000);

afterAll(async () => {
  await server?.stop();
});

beforeEach(async () => {
  await server.control("DELETE", "faults");
});

function answer(fault: Record<string, unknown>) {
  return server.control("POST", "faults", { faults: [{ path: MANIFEST, ...fault }] });
}

describe("the update manifest", () => {
  it("offers a newer version with its download address", async () => {
    await answer({
      status: 200,
      body: JSON.stringify({
        version: " 0.0.78 ",
        path: "Murla-0.0.78.dmg",
        sha512: SHA,
        size: "1048576",
        releaseDate: "2026-12-01",
      }),
    });
    const info = await fetchUpdateManifest("0.0.77", server.baseUrl);
    expect(info).toEqual({
      hasUpdate: true,
      currentVersion: "0.0.77",
      latestVersion: "0.0.78",
      downloadUrl: `${server.baseUrl}/api/desktop-updates/macos/arm64/Murla-0.0.78.dmg`,
      releaseDate: "2026-12-01",
      expectedSha512: SHA,
      expectedSize: 1048576,
      error: null,
    });
    const [request] = (await server.requests()).filter((r) => r.target === MANIFEST).slice(-1);
    expect(request?.method).toBe("GET");
  });

  it("reads a 404 as no update and other failures into error", async () => {
    // The server offers no update unless started with an image.
    expect(await fetchUpdateManifest("0.0.77", server.baseUrl)).toMatchObject({
      hasUpdate: false,
      error: null,
      latestVersion: null,
    });
    await answer({ status: 500, body: "{}" });
    expect((await fetchUpdateManifest("0.0.77", server.baseUrl)).error).toBe("HTTP 500");
    await answer({ status: 200, body: JSON.stringify({ version: "1.2", path: "a.dmg", sha512: SHA, size: 1 }) });
    expect((await fetchUpdateManifest("0.0.77", server.baseUrl)).error).toBe("Error: 更新版本号无效");
  });

  it("refuses a redirect instead of following it", async () => {
    await answer({ redirect: "/healthz" });
    const info = await fetchUpdateManifest("0.0.77", server.baseUrl);
    expect(info.hasUpdate).toBe(false);
    expect(info.error).toMatch(/TypeError/);
    const targets = (await server.requests()).map((r) => r.target);
    expect(targets).not.toContain("/healthz");
  });
});

describe("manifest rules", () => {
  it("validates each field with its own text", () => {
    const good = { version: "0.0.78", filename: "Murla-0.0.78.dmg", sha512: SHA, size: 5 };
    const cases: [Record<string, unknown>, string][] = [
      [{ version: "0.0.78.1" }, "更新版本号无效"],
      [{ path: null, filename: ".hidden.dmg" }, "更新包必须是安全的 DMG 文件名"],
      [{ path: "Murla.DMG" }, "更新包必须是安全的 DMG 文件名"],
      [{ sha512: SHA.slice(1) }, "更新清单缺少有效的 SHA-512 校验值"],
      [{ size: 0 }, "更新包大小无效"],
      [{ size: 1_073_741_825 }, "更新包大小无效"],
      [{ size: 1.5 }, "更新包大小无效"],
    ];
    for (const [change, message] of cases)
      expect(() => validateUpdateManifest({ ...good, ...change })).toThrow(message);
    expect(validateUpdateManifest({ ...good, sha512: `${"A".repeat(86)}==` }).sha512).toBe(`${"A".repeat(86)}==`);
    expect(validateUpdateManifest({ ...good, path: "Murla-1.dmg" }).filename).toBe("Murla-1.dmg");
  });

  it("compares versions as numbers part by part", () => {
    expect(compareVersions("0.0.78", "0.0.77")).toBe(1);
    expect(compareVersions("0.1.0", "0.0.77")).toBe(1);
    expect(compareVersions("0.0.77", "0.0.77")).toBe(0);
    expect(compareVersions("0.0.9", "0.0.77")).toBe(-1);
    expect(compareVersions("1.0", "1.0.0")).toBe(0);
  });
});
