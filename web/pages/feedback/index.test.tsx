import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { FeedbackForm, ticketStatusLabel, type FeedbackFormDependencies } from ".";
import {
  cleanText,
  cutToLength,
  sanitizeDiagnosticSummary,
  submitTeamFeedback,
  validateFeedbackImages,
} from "../../runtime/feedback";
import type { DiagnosticsPreview, FeedbackTicketStatus } from "../../shell/native-bridge";
import { settle } from "../../test/support/fake-native-shell";
import { render } from "../../test/support/render";
import { button, click, hasButton, statusText, type } from "../../test/support/page-controls";

const PNG = [137, 80, 78, 71, 13, 10, 26, 10, 0, 1];
const JPEG = [255, 216, 255, 224, 0];

function file(name: string, typeName: string, bytes: number[] | number): File {
  const content = typeof bytes === "number" ? new Uint8Array(bytes) : new Uint8Array(bytes);
  if (typeof bytes === "number" && typeName === "image/png") content.set(PNG.slice(0, 8));
  return new File([content], name, { type: typeName });
}

function preview(overrides: Partial<DiagnosticsPreview> = {}): DiagnosticsPreview {
  return {
    generatedAt: "2026-12-16T06:00:00.000Z",
    retentionDays: 30,
    filesScanned: 2,
    totalRawEvents: 10,
    totalTimelineEntries: 10,
    issueWindowLabel: "最近 1 小时",
    systemInfo: { platform: "linux", appVersion: "0.0.77", webviewVersion: "2.50" },
    summary: { errors: 1, warnings: 2, modules: [{ module: "paste-diag", count: 3 }] },
    timeline: [],
    ...overrides,
  };
}

describe("the diagnostic summary", () => {
  it("strips C0, DEL and C1 controls, so the native rules accept every text", () => {
    expect(cleanText("  a\u0000b\u001fc\u007fd\u0085e\u009ff\t  ", 80)).toBe("abcdef");
    expect(cleanText(undefined, 10)).toBe("");
    expect(cleanText(12345, 3)).toBe("123");
  });

  it("never cuts a surrogate pair in half", () => {
    const text = "ab😀cd";
    expect(cutToLength(text, 3)).toBe("ab");
    expect(cutToLength(text, 4)).toBe("ab😀");
    expect(cleanText("x".repeat(63) + "😀", 64)).toBe("x".repeat(63));
  });

  it("bounds every field and gathers trace ids once each", () => {
    const summary = sanitizeDiagnosticSummary(
      preview({
        filesScanned: 20000.7,
        totalTimelineEntries: Number.NaN,
        systemInfo: { platform: "linux", appVersion: "0.0.77-dev", webviewVersion: "" },
        summary: {
          errors: -4,
          warnings: 3.9,
          modules: [
            { module: "\u0085\u0001", count: 2 },
            ...Array.from({ length: 30 }, (_, i) => ({ module: `m${i}`, count: 1 })),
          ],
          lastError: { traceId: "t0" },
        },
        timeline: ["t1", "t0", undefined, " ", "t2", "t1", "t3", "t4", "t5"].map((traceId) => ({ traceId })),
      }),
    );
    expect(summary).toMatchObject({
      platform: "macos",
      appVersion: "0.0.77",
      filesScanned: 10000,
      totalTimelineEntries: 0,
      errors: 0,
      warnings: 3,
      traceIds: ["t0", "t1", "t2", "t3", "t4"],
    });
    expect(summary.modules).toHaveLength(20);
    expect(summary.modules[0]).toEqual({ module: "unknown", count: 2 });
  });
});

describe("the screenshot rules", () => {
  it("collects each message once, in order", () => {
    expect(validateFeedbackImages([])).toEqual({ valid: true, errors: [] });
    const big = { type: "image/png", size: 6 * 1024 * 1024 };
    const gif = { type: "image/gif", size: 10 };
    expect(validateFeedbackImages([big, big, big, big, gif, gif]).errors).toEqual([
      "最多只能提交 5 张截图。",
      "截图总大小不能超过 20MB。",
      "单张截图不能超过 5MB。",
      "只支持 PNG 或 JPEG 截图。",
    ]);
  });
});

function deps(overrides: Partial<FeedbackFormDependencies> = {}) {
  const ticket = (id: string, status: string): FeedbackTicketStatus => ({
    ticketId: id,
    category: "writeback",
    severity: "major",
    status,
    createdAt: 1,
    updatedAt: 2,
    attachments: [],
  });
  return {
    baseUrl: () => "http://127.0.0.1:9",
    getDiagnosticsPreview: vi.fn(async () => preview()),
    submitFeedback: vi.fn(async () => ({ ticketId: "FB-ABCD1234", status: "submitted", createdAt: 5 })),
    getFeedbackTicket: vi.fn(async (_: string, id: string) => ticket(id, "needs_more_info")),
    withdrawFeedbackTicket: vi.fn(async (_: string, id: string) => ticket(id, "withdrawn")),
    ...overrides,
  } satisfies FeedbackFormDependencies;
}

function choose(host: HTMLElement, files: File[]) {
  const input = host.querySelector<HTMLInputElement>("[data-feedback-files]")!;
  Object.defineProperty(input, "files", { configurable: true, value: files });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
}

function fillForm(host: HTMLElement, description: string) {
  type(host.querySelector<HTMLTextAreaElement>("#team-feedback-description")!, description);
  const checkbox = host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
  act(() => checkbox.click());
}

describe("the feedback card", () => {
  it("keeps the first five files and hides the picker at five", () => {
    const host = render(<FeedbackForm deps={deps()} />);
    choose(
      host,
      Array.from({ length: 7 }, (_, i) => file(`${i}.png`, "image/png", PNG)),
    );
    expect(host.querySelectorAll('[aria-label^="移除第 "]')).toHaveLength(5);
    expect(hasButton(host, "选择截图")).toBe(false);
    click(host, "移除第 5 张截图");
    expect(hasButton(host, "选择截图")).toBe(true);
  });

  it("enables sending only for a long enough description, valid images and the confirmation", () => {
    const host = render(<FeedbackForm deps={deps()} />);
    fillForm(host, "  一二三四五六七八九  ");
    expect(button(host, "提交反馈").disabled).toBe(true);
    type(host.querySelector<HTMLTextAreaElement>("#team-feedback-description")!, "一二三四五六七八九十");
    expect(host.querySelector("[data-description-count]")?.textContent).toBe("10 / 8000");
    expect(button(host, "提交反馈").disabled).toBe(false);
    choose(host, [file("big.png", "image/png", 6 * 1024 * 1024)]);
    expect(statusText(host)).toBe("单张截图不能超过 5MB。");
    expect(button(host, "提交反馈").disabled).toBe(true);
  });

  it("sends, follows and withdraws a ticket", async () => {
    const d = deps();
    const host = render(<FeedbackForm deps={d} />);
    fillForm(host, "识别成功但文字没有写入\u0085输入框。");
    choose(host, [file("a.png", "image/png", PNG), file("b.jpg", "image/jpeg", JPEG)]);
    click(host, "提交反馈");
    await vi.waitFor(() => expect(d.submitFeedback).toHaveBeenCalled());
    await act(settle);
    expect(d.getDiagnosticsPreview).toHaveBeenCalledWith({ issueOccurrence: "within_1h" });
    const [baseUrl, data] = vi.mocked(d.submitFeedback).mock.calls[0] as unknown as [string, Record<string, unknown>];
    expect(baseUrl).toBe("http://127.0.0.1:9");
    expect(data).toMatchObject({
      category: "writeback",
      severity: "major",
      occurrence: "within_1h",
      description: "识别成功但文字没有写入输入框。",
      clientVersion: "0.0.77",
      platform: "macos",
      images: [
        { mimeType: "image/png", size: PNG.length, data: PNG },
        { mimeType: "image/jpeg", size: JPEG.length, data: JPEG },
      ],
    });
    expect(String(data.idempotencyKey)).toMatch(/^[A-Za-z0-9-]{16,80}$/);

    expect(host.querySelector("[data-ticket-id]")?.textContent).toBe("FB-ABCD1234");
    expect(host.querySelector("[data-ticket-status]")?.textContent).toBe("已提交");
    click(host, "刷新状态");
    await act(settle);
    expect(host.querySelector("[data-ticket-status]")?.textContent).toBe("needs_more_info");
    // A status without a label stands on a line of its own, not as part of the heading.
    expect(host.querySelector('[data-feedback-card="ticket"] h3')?.textContent).toBe("反馈已提交");
    expect(host.querySelector("[data-ticket-status]")?.parentElement?.textContent).toBe("状态：needs_more_info");
    click(host, "撤回");
    await act(settle);
    expect(host.querySelector("[data-ticket-status]")?.textContent).toBe("已撤回");
    expect(hasButton(host, "撤回")).toBe(false);
    click(host, "提交新反馈");
    expect(host.querySelector<HTMLTextAreaElement>("#team-feedback-description")?.value).toBe("");
  });

  it("shows a failed send and keeps what was entered", async () => {
    const d = deps({ submitFeedback: vi.fn(() => Promise.reject("反馈内容格式无效")) });
    const host = render(<FeedbackForm deps={d} />);
    // Five characters outside the BMP pass the page's count of code units.
    fillForm(host, "😀😀😀😀😀");
    click(host, "提交反馈");
    await act(settle);
    expect(d.submitFeedback).toHaveBeenCalled();
    expect(statusText(host)).toBe("反馈内容格式无效");
    expect(host.querySelector<HTMLTextAreaElement>("#team-feedback-description")?.value).toBe("😀😀😀😀😀");
    expect(button(host, "提交反馈").disabled).toBe(false);
  });

  it("refuses a file whose bytes do not fit its type before sending", async () => {
    const d = deps();
    await expect(
      submitTeamFeedback(d, { category: "ui", severity: "major", occurrence: "today" }, "一二三四五六七八九十", [
        file("x.png", "image/png", JPEG),
      ]),
    ).rejects.toThrow("截图内容与文件类型不一致。");
    expect(d.submitFeedback).not.toHaveBeenCalled();
    expect(ticketStatusLabel("rejected")).toBe("已关闭");
  });
});
