import type { Server } from "node:http";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, pageErrors, serveDist } from "./harness";

let browser: Browser;
let server: Server;
let origin: string;

beforeAll(async () => {
  ({ origin, server } = await serveDist());
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);

describe("diagnostics tab in a plain browser", () => {
  it("shows the status rows, the run log and the package card, and takes screenshots", async () => {
    const page = await browser.newPage();
    const errors = pageErrors(page);
    await page.route("**/healthz", (route) => route.fulfill({ status: 200, contentType: "application/json", body: '{"status":"ok","asr":true,"llm":true}' }));
    await page.goto(`${origin}/index.html?voiceTriggerKey=F13&teamEnrollment=0&settingsView=diagnostics#/settings`);
    await page.waitForSelector("[data-murla-diagnostics-panel]");

    await expect.poll(() => page.locator("[data-murla-status-row]").count()).toBe(7);
    expect(await page.locator('[data-murla-status-row="Murla API"]').textContent()).toBe("Murla API连接正常");
    expect(await page.locator('[data-murla-status-row="团队认证"]').textContent()).toBe("团队认证尚未配置访问令牌");
    expect(await page.locator("[data-murla-log-text]").textContent()).toBe("（日志文件为空）");
    expect(await page.getByRole("button", { name: "错误", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => page.locator('[data-murla-summary-row="扫描日志文件"]').textContent()).toBe("扫描日志文件0 个");

    await page.locator('input[type="file"][accept="image/*"]').setInputFiles([{ name: "shot.png", mimeType: "image/png", buffer: PNG }]);
    await expect.poll(() => page.locator('[data-murla-thumbnail="shot.png"] img').getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(await page.locator("[data-murla-image-check]").textContent()).toBe("当前截图校验状态：通过。单张上限 5MB。");
    expect(await page.getByRole("button", { name: "下载诊断包" }).isDisabled()).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });
});
