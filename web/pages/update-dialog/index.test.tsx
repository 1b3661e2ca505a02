import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { UpdateDialog } from ".";
import { createUpdateStore, type UpdateDependencies, type VersionInfo } from "../../runtime/updates";
import { settle } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { click, hasButton } from "../../test/support/page-controls";

const OFFER: VersionInfo = {
  hasUpdate: true,
  currentVersion: "0.0.77",
  latestVersion: "0.0.78",
  downloadUrl: "http://127.0.0.1:9/api/desktop-updates/macos/arm64/Murla-0.0.78.dmg",
  releaseDate: null,
  expectedSha512: "a".repeat(128),
  expectedSize: 300000,
  error: null,
};

function store(overrides: Partial<UpdateDependencies> = {}) {
  const deps = {
    autoCheckEnabled: vi.fn(async () => true),
    fetchManifest: vi.fn(async () => OFFER),
    downloadUpdate: vi.fn(async () => "/home/u/.cache/com.murla.desktop/murla-update/Murla-0.0.78.dmg"),
    installDownloadedUpdate: vi.fn(async () => null),
    ...overrides,
  };
  return { deps, store: createUpdateStore(deps) };
}

function dialog(host: HTMLElement) {
  const found = host.querySelector('[role="dialog"]');
  return found === null
    ? null
    : {
        title: found.querySelector("#murla-update-title")?.textContent,
        text: found.querySelector("#murla-update-description")?.textContent,
      };
}

describe("the update dialog", () => {
  it("runs from the new version through the download to the hand-over, then hides", async () => {
    const { deps, store: s } = store();
    const host = render(<UpdateDialog store={s} />);
    await act(() => s.autoCheckForUpdates());
    expect(deps.fetchManifest).toHaveBeenCalledWith("0.0.77");
    expect(dialog(host)).toEqual({
      title: "Murla 0.0.78 已可用",
      text: "下载完成后仍需由你确认打开 DMG，不会自动替换当前应用。",
    });
    expect(hasButton(host, "稍后处理更新")).toBe(true);

    let finish: (path: string) => void = () => {};
    vi.mocked(deps.downloadUpdate).mockImplementationOnce(() => new Promise<string>((resolve) => (finish = resolve)));
    click(host, "下载更新");
    expect(dialog(host)?.title).toBe("正在下载 Murla 0.0.78");
    expect(host.querySelectorAll('[role="dialog"] button')).toHaveLength(0);
    await act(async () => finish("/tmp/Murla-0.0.78.dmg"));
    expect(deps.downloadUpdate).toHaveBeenCalledWith(OFFER.downloadUrl, OFFER.expectedSha512, OFFER.expectedSize);
    expect(dialog(host)?.title).toBe("更新包已验证");

    click(host, "打开安装包");
    await act(settle);
    expect(deps.installDownloadedUpdate).toHaveBeenCalledWith(
      "/tmp/Murla-0.0.78.dmg",
      OFFER.expectedSha512,
      OFFER.expectedSize,
    );
    expect(s.getState()).toEqual({ phase: "idle" });
    expect(dialog(host)).toBeNull();
  });

  it("shows a failed download with a retry that downloads the same image again", async () => {
    const { deps, store: s } = store({ downloadUpdate: vi.fn(() => Promise.reject("更新包 SHA-512 校验失败")) });
    const host = render(<UpdateDialog store={s} />);
    await act(() => s.autoCheckForUpdates());
    click(host, "下载更新");
    await act(settle);
    expect(dialog(host)).toEqual({ title: "无法完成更新", text: "更新包 SHA-512 校验失败" });
    expect(hasButton(host, "稍后")).toBe(true);
    click(host, "重试下载");
    await act(settle);
    expect(deps.downloadUpdate).toHaveBeenCalledTimes(2);
    expect(vi.mocked(deps.downloadUpdate).mock.calls[1]).toEqual(vi.mocked(deps.downloadUpdate).mock.calls[0]);
    click(host, "稍后");
    expect(dialog(host)).toBeNull();
  });

  it("takes the focus, and Escape dismisses it only where the phase may be left", async () => {
    // Escape on a modal dialog is its cancel event.
    const escape = (host: HTMLElement) =>
      act(() => void host.querySelector('[role="dialog"]')?.dispatchEvent(new Event("cancel", { cancelable: true })));

    const offered = store();
    const host = render(<UpdateDialog store={offered.store} />);
    await act(() => offered.store.autoCheckForUpdates());
    expect(document.activeElement?.textContent).toBe("下载更新");
    // Tab past the last control wraps to the first, Shift+Tab back again.
    const tab = (shiftKey: boolean) =>
      act(
        () =>
          void document.activeElement?.dispatchEvent(
            new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }),
          ),
      );
    tab(false);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("稍后处理更新");
    tab(true);
    expect(document.activeElement?.textContent).toBe("下载更新");
    escape(host);
    expect(offered.store.getState()).toEqual({ phase: "idle" });
    expect(dialog(host)).toBeNull();

    const downloading = store({ downloadUpdate: vi.fn(() => new Promise<string>(() => {})) });
    const busy = render(<UpdateDialog store={downloading.store} />);
    await act(() => downloading.store.autoCheckForUpdates());
    click(busy, "下载更新");
    escape(busy);
    expect(dialog(busy)?.title).toBe("正在下载 Murla 0.0.78");
  });

  it("stays hidden without an update, after a failed check and while the setting is off", async () => {
    for (const fetched of [
      { ...OFFER, hasUpdate: false },
      { ...OFFER, error: "HTTP 500" },
    ]) {
      const { store: s } = store({ fetchManifest: vi.fn(async () => fetched) });
      await s.autoCheckForUpdates();
      expect(s.getState()).toEqual({ phase: "idle" });
    }
    const off = store({ autoCheckEnabled: vi.fn(async () => false) });
    await off.store.autoCheckForUpdates();
    expect(off.deps.fetchManifest).not.toHaveBeenCalled();
  });

  it("refuses to download or open with incomplete information", async () => {
    const { deps, store: s } = store({ fetchManifest: vi.fn(async () => ({ ...OFFER, expectedSha512: null })) });
    await s.autoCheckForUpdates();
    await s.download();
    expect(s.getState()).toMatchObject({ phase: "error", version: "0.0.78", error: "更新清单不完整，已停止下载。" });
    await s.open();
    expect(s.getState()).toMatchObject({ phase: "error", error: "更新清单不完整，无法复验安装包。" });
    expect(deps.downloadUpdate).not.toHaveBeenCalled();
    expect(deps.installDownloadedUpdate).not.toHaveBeenCalled();
  });
});
