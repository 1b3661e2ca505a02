import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AboutPage } from ".";
import { installNativeShell, removeNativeShell, settle } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { click, hasButton } from "../../test/support/page-controls";

const SHA = "cd".repeat(64);

/** The backend's manifest answer, and a record of the addresses fetched. */
function manifest(status: number, body?: unknown) {
  const fetched: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      fetched.push(`${url} ${init.redirect} ${init.cache}`);
      return new Response(body === undefined ? null : JSON.stringify(body), { status });
    }),
  );
  return fetched;
}

function statusLine(host: HTMLElement) {
  return host.querySelector("[data-about-status]")?.textContent ?? null;
}

afterEach(removeNativeShell);

describe("the About page", () => {
  it("shows the version and checks only when asked while the setting is off", async () => {
    const shell = installNativeShell();
    const fetched = manifest(404);
    const host = render(<AboutPage />);
    await act(settle);
    expect(host.querySelector("h1")?.textContent).toBe("关于 Murla");
    expect(host.querySelector("[data-about-version]")?.textContent).toBe("v0.0.77");
    expect(shell.commands()).toContain("store_get");
    expect(fetched).toEqual([]);
    click(host, "检查更新");
    await act(settle);
    expect(fetched).toEqual(["http://127.0.0.1:8765/api/desktop-updates/macos/arm64/manifest error no-store"]);
    expect(statusLine(host)).toBe("当前已是最新版本");
    expect(host.textContent).toContain("上次检查：");
  });

  it("checks on opening with the setting on, downloads and keeps installing after the hand-over", async () => {
    const shell = installNativeShell();
    shell.answer("store_get", ({ key }: { key?: string }) => (key === "autoCheckUpdate" ? true : null));
    manifest(200, { version: "0.0.78", path: "Murla-0.0.78.dmg", sha512: SHA, size: 300000 });
    shell.answer("download_update", "/home/u/.cache/com.murla.desktop/murla-update/Murla-0.0.78.dmg");
    const host = render(<AboutPage />);
    await act(settle);
    await act(settle);
    expect(statusLine(host)).toBe("发现新版本 v0.0.78");
    click(host, "下载更新");
    await act(settle);
    expect(shell.calls.find((c) => c.command === "download_update")?.args).toEqual({
      url: "http://127.0.0.1:8765/api/desktop-updates/macos/arm64/Murla-0.0.78.dmg",
      sha512: SHA,
      size: 300000,
    });
    expect(statusLine(host)).toBe("新版本 v0.0.78 已下载完成");
    click(host, "立即安装");
    await act(settle);
    expect(shell.calls.find((c) => c.command === "install_downloaded_update")?.args).toEqual({
      filePath: "/home/u/.cache/com.murla.desktop/murla-update/Murla-0.0.78.dmg",
      sha512: SHA,
      size: 300000,
    });
    expect(statusLine(host)).toBe("正在安装更新...");
    expect(hasButton(host, "安装中...")).toBe(true);
    expect(hasButton(host, "检查更新")).toBe(false);
  });

  it("shows a failed download in red and offers the download again", async () => {
    const shell = installNativeShell();
    manifest(200, { version: "0.1.0", path: "Murla-0.1.0.dmg", sha512: SHA, size: 10 });
    shell.fail("download_update", "下载失败: HTTP 302 Found");
    const host = render(<AboutPage />);
    await act(settle);
    click(host, "检查更新");
    await act(settle);
    click(host, "下载更新");
    await act(settle);
    expect(host.querySelector(".text-red-600")?.textContent).toBe("下载失败: HTTP 302 Found");
    expect(hasButton(host, "下载更新")).toBe(true);
  });
});
