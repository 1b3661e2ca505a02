import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DiagnosticsPanel, LocalDiagnosticsPackage } from ".";
import { logDiagnostic, type DiagnosticsPreview } from "../../runtime/diagnostics";
import {
  installNativeShell,
  removeNativeShell,
  settle,
  type FakeNativeShell,
} from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { button, click, statusText, type } from "../../test/support/page-controls";

const MB = 1024 * 1024;
const PNG_BYTES = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const PREVIEW: DiagnosticsPreview = {
  generatedAt: "2026-03-10 10:00:00",
  retentionDays: 7,
  filesScanned: 2,
  totalRawEvents: 9,
  totalTimelineEntries: 4,
  issueWindowLabel: "1 小时内",
  rangeStart: "2026-03-10 09:00:00.000",
  systemInfo: { platform: "macos", appVersion: "0.0.77", webviewVersion: "WKWebView" },
  summary: { errors: 2, warnings: 1, modules: [] },
  timeline: [],
};

let shell: FakeNativeShell;

// The pages render many icons and a 6 MB file; on a loaded machine that takes
// longer than the default time, which is not what these tests are about.
vi.setConfig({ testTimeout: 20_000 });

async function flush(): Promise<void> {
  for (let i = 0; i < 4; i++) await act(settle);
}

function permissionsAnswer(state: string): void {
  Object.defineProperty(navigator, "permissions", { value: { query: async () => ({ state }) }, configurable: true });
}

function textOf(host: ParentNode, selector: string): string[] {
  return Array.from(host.querySelectorAll(selector)).map((n) => n.textContent ?? "");
}

/** Chooses files in the card's picker as the file dialog does. */
function pick(host: HTMLElement, files: File[]): void {
  const input = host.querySelector<HTMLInputElement>('input[type="file"]')!;
  expect(input.accept).toBe("image/*");
  expect(input.multiple).toBe(true);
  Object.defineProperty(input, "files", { value: files, configurable: true });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
}

const png = (name: string, size = PNG_BYTES.length) => {
  const bytes = new Uint8Array(size);
  bytes.set(PNG_BYTES);
  return new File([bytes], name, { type: "image/png" });
};

beforeEach(() => {
  shell = installNativeShell("main")
    .answer("get_macos_permissions", { postEvent: true, listenEvent: false, axTrusted: false })
    .answer("has_workspace_token", true)
    .answer("get_workspace_status", { capabilities: { asr: true, llm: false } })
    .answer("read_log_file", "[t1] [info] first\n\n[t2] [error] second\n")
    .answer("get_diagnostics_preview", PREVIEW);
  permissionsAnswer("granted");
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify({ status: "ok", asr: true, llm: true }))),
  );
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeNativeShell();
  Object.defineProperty(navigator, "permissions", { value: undefined, configurable: true });
});

describe("DiagnosticsPanel", () => {
  it("checks the status, lists the ring and shows the log newest first when the tab opens", async () => {
    logDiagnostic("info", "audio", "not kept");
    logDiagnostic("warn", "backend", "slow reply");
    logDiagnostic("error", "window", "Uncaught error");
    const host = render(<DiagnosticsPanel />);
    await flush();

    expect(textOf(host, "[data-murla-status-row]")).toEqual([
      "麦克风已允许",
      "输入监控未允许",
      "辅助功能未允许，将使用剪贴板",
      "Murla API连接正常",
      "团队认证访问令牌有效",
      "语音识别已启用",
      "AI 整理未启用",
    ]);
    expect(
      Array.from(host.querySelectorAll("[data-murla-status-row]")).map((n) => n.getAttribute("data-murla-status")),
    ).toEqual(["ok", "error", "unknown", "ok", "ok", "ok", "unknown"]);
    expect(vi.mocked(fetch)).toHaveBeenCalledWith("http://127.0.0.1:8765/healthz", { cache: "no-store" });

    // "错误" is chosen first; the chips carry their counts.
    expect(button(host, "错误 (1)").getAttribute("aria-pressed")).toBe("true");
    expect(textOf(host, "[data-murla-ring-event]")).toEqual([
      expect.stringMatching(/^\d\d:\d\d:\d\dERROR\[window\]Uncaught error$/),
    ]);
    click(host, "警告 (2)");
    expect(textOf(host, "[data-murla-ring-event]").map((t) => t.slice(8))).toEqual([
      "ERROR[window]Uncaught error",
      "WARN[backend]slow reply",
    ]);

    expect(shell.calls.find((c) => c.command === "read_log_file")?.args).toEqual({ logType: "current" });
    expect(host.querySelector("[data-murla-log-text]")?.textContent).toBe("[t2] [error] second\n[t1] [info] first");
  });

  it("the refresh takes a new ring snapshot; the log shows empty and failed reads", async () => {
    shell.answer("read_log_file", null);
    const host = render(<DiagnosticsPanel />);
    await flush();
    expect(host.querySelector("[data-murla-log-text]")?.textContent).toBe("（日志文件为空）");
    click(host, "全部 (2)");

    logDiagnostic("error", "promise", "Unhandled promise rejection");
    expect(textOf(host, "[data-murla-ring-event]")).toHaveLength(2);
    click(host, "刷新系统状态");
    await flush();
    expect(textOf(host, "[data-murla-ring-event]")).toHaveLength(3);

    shell.fail("read_log_file", "Permission denied (os error 13)");
    click(host, "刷新日志");
    await flush();
    expect(host.querySelector("[data-murla-log-text]")?.textContent).toBe("读取失败: Permission denied (os error 13)");

    shell.fail("open_log_folder", "打开文件夹失败: No such file or directory (os error 2)");
    click(host, "打开日志所在文件夹");
    await flush();
    expect(host.querySelector('[role="alert"]')).toBeNull();
  });
});

describe("LocalDiagnosticsPackage", () => {
  it("loads the summary for the chosen window and reloads it on every change", async () => {
    const host = render(<LocalDiagnosticsPackage />);
    await flush();
    expect(textOf(host, "[data-murla-summary-row]")).toEqual([
      "应用版本0.0.77",
      "系统平台macos",
      "诊断时间2026-03-10 10:00:00",
      "时间范围1 小时内",
      "扫描日志文件2 个",
      "覆盖记录起点2026-03-10 09:00:00.000",
      "覆盖记录终点暂无",
      "截图数量0 张",
      "摘要内容关键事件 4 条，错误 2 条，警告 1 条",
    ]);
    act(() => host.querySelector<HTMLInputElement>('input[value="today"]')!.click());
    await flush();
    const asked = shell.calls.filter((c) => c.command === "get_diagnostics_preview").map((c) => c.args);
    expect(asked).toEqual([{ data: { issueOccurrence: "within_1h" } }, { data: { issueOccurrence: "today" } }]);
    expect(textOf(host, '[data-murla-summary-row="时间范围"]')).toEqual(["时间范围今天"]);

    shell.answer("get_diagnostics_preview", null);
    click(host, "刷新摘要");
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("Failed to collect diagnostics preview");
    expect(host.textContent).toContain("暂时无法生成诊断摘要。");
  });

  it("keeps the first five picked images; an image over 5 MB blocks packing", async () => {
    const host = render(<LocalDiagnosticsPackage />);
    await flush();
    pick(host, [
      png("1.png"),
      new File(["%PDF"], "doc.pdf", { type: "application/pdf" }),
      ...["2", "3", "4", "5", "6", "7"].map((n) => png(`${n}.png`)),
    ]);
    expect(textOf(host, "figcaption")).toEqual(["1.png", "2.png", "3.png", "4.png", "5.png"]);
    expect(host.querySelector('input[type="file"]')).toBeNull();
    expect(textOf(host, '[data-murla-summary-row="截图数量"]')).toEqual(["截图数量5 张"]);

    click(host, "清空");
    pick(host, [png("huge.png", 6 * MB)]);
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("图片 huge.png 超过 5MB。");
    expect(host.querySelector("[data-murla-image-check]")?.textContent).toBe(
      "当前截图校验状态：图片 huge.png 超过 5MB。。单张上限 5MB。",
    );
    type(host.querySelector("textarea")!, "粘贴失败");
    click(host, "下载诊断包");
    await flush();
    expect(shell.commands()).not.toContain("create_diagnostics_zip");
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("图片 huge.png 超过 5MB。");
  });

  it("packs, saves to the chosen path and clears the form; a cancelled dialog shows nothing", async () => {
    shell.answer("create_diagnostics_zip", "/data/diagnostics/diagnostics-1.zip").answer("plugin:dialog|save", null);
    const host = render(<LocalDiagnosticsPackage embedded />);
    await flush();
    expect(button(host, "下载诊断包").disabled).toBe(true);
    type(host.querySelector("textarea")!, "  识别成功但没有粘贴  ");
    pick(host, [png("shot.png")]);
    expect(host.querySelector("[data-murla-image-check]")?.textContent).toBe("当前截图校验状态：通过。单张上限 5MB。");

    click(host, "下载诊断包");
    await flush();
    expect(shell.commands()).not.toContain("copy_diagnostics_zip");
    expect(statusText(host)).toBe("");
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector("textarea")!.value).toBe("  识别成功但没有粘贴  ");

    shell.answer("plugin:dialog|save", "/home/me/murla.zip");
    click(host, "下载诊断包");
    await flush();
    const zips = shell.calls.filter((c) => c.command === "create_diagnostics_zip");
    expect(zips[1]?.args).toEqual({
      data: {
        description: "识别成功但没有粘贴",
        issueOccurrence: "within_1h",
        images: [{ name: "shot.png", type: "image/png", size: 8, data: PNG_BYTES }],
      },
    });
    expect(shell.calls.find((c) => c.command === "copy_diagnostics_zip")?.args).toEqual({
      source: "/data/diagnostics/diagnostics-1.zip",
      destination: "/home/me/murla.zip",
    });
    expect(statusText(host)).toBe("诊断包已保存请将文件发送给技术支持人员。");
    expect(host.querySelector("textarea")!.value).toBe("");
    expect(textOf(host, "figcaption")).toEqual([]);
  });

  it("shows the native error text of a failed copy", async () => {
    shell
      .answer("create_diagnostics_zip", "/data/diagnostics/d.zip")
      .answer("plugin:dialog|save", "/home/me/d.zip")
      .fail("copy_diagnostics_zip", "保存诊断包失败: No space left on device (os error 28)");
    const host = render(<LocalDiagnosticsPackage embedded />);
    await flush();
    type(host.querySelector("textarea")!, "d");
    click(host, "下载诊断包");
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe(
      "保存诊断包失败: No space left on device (os error 28)",
    );
    expect(host.querySelector("textarea")!.value).toBe("d");
  });
});
