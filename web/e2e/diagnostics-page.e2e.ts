import { describe, expect, it } from "vitest";
import { appContentSecurityPolicy, pageErrors, servedBrowser } from "./harness";
import { solidPng } from "./pixels";

const served = servedBrowser();
// The same pages under the policy the application gives them.
const guarded = servedBrowser({
  pages: {
    "index.html": (html) => ({ body: html, headers: { "content-security-policy": appContentSecurityPolicy() } }),
  },
});

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);

describe("diagnostics tab in a plain browser", () => {
  it("shows the status rows, the run log and the package card, and takes screenshots", async () => {
    const page = await served.browser.newPage();
    const errors = pageErrors(page);
    await page.route("**/healthz", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: '{"status":"ok","asr":true,"llm":true}' }),
    );
    await page.goto(
      `${served.origin}/index.html?voiceTriggerKey=F13&teamEnrollment=0&settingsView=diagnostics#/settings`,
    );
    await page.waitForSelector("[data-murla-diagnostics-panel]");

    await expect.poll(() => page.locator("[data-murla-status-row]").count()).toBe(7);
    expect(await page.locator('[data-murla-status-row="Murla API"]').textContent()).toBe("Murla API连接正常");
    expect(await page.locator('[data-murla-status-row="团队认证"]').textContent()).toBe("团队认证尚未配置访问令牌");
    expect(await page.locator("[data-murla-log-text]").textContent()).toBe("（日志文件为空）");
    expect(await page.getByRole("button", { name: "错误", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await expect
      .poll(() => page.locator('[data-murla-summary-row="扫描日志文件"]').textContent())
      .toBe("扫描日志文件0 个");

    // The picker opens from its button, with the keyboard too; the file input itself is not a control of the page.
    // The wait for the chooser begins a round trip before the key: the test
    // takes over the page's choosers only once its wait is set up.
    const chooser = page.waitForEvent("filechooser");
    const upload = page.getByRole("button", { name: "点击上传截图", exact: true });
    await upload.focus();
    await page.keyboard.press("Enter");
    await (await chooser).setFiles([{ name: "shot.png", mimeType: "image/png", buffer: PNG }]);
    await expect
      .poll(() => page.locator('[data-murla-thumbnail="shot.png"] img').getAttribute("src"))
      .toMatch(/^data:image\/png;base64,/);
    expect(await page.locator("[data-murla-image-check]").textContent()).toBe("当前截图校验状态：通过。单张上限 5MB。");
    expect(await page.getByRole("button", { name: "下载诊断包" }).isDisabled()).toBe(true);

    // The screenshot's 删除 shows while the pointer is over the thumbnail and
    // while it holds the focus; Tab reaches it, Enter removes the screenshot.
    const remove = page.getByRole("button", { name: "删除 shot.png", exact: true });
    const opacity = () => remove.evaluate((el) => getComputedStyle(el).opacity);
    await page.mouse.move(0, 0);
    expect(await opacity()).toBe("0");
    await page.locator('[data-murla-thumbnail="shot.png"]').hover();
    expect(await opacity()).toBe("1");
    await page.mouse.move(0, 0);
    await page.getByRole("textbox", { name: "问题描述", exact: true }).focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("删除 shot.png");
    expect(await opacity()).toBe("1");
    await page.keyboard.press("Enter");
    await page.locator("[data-murla-thumbnail]").waitFor({ state: "detached" });
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe("the team feedback form under the application's content-security policy", () => {
  it("shows the chosen screenshots as thumbnails, and the policy refuses nothing", async () => {
    const page = await guarded.browser.newPage();
    const errors = pageErrors(page);
    await page.addInitScript(() => {
      const refused: string[] = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        refused.push(`${e.violatedDirective} ${e.blockedURI}`),
      );
      Object.defineProperty(window, "__refused", { value: refused });
    });
    await page.goto(
      `${guarded.origin}/index.html?voiceTriggerKey=F13&teamEnrollment=0&settingsView=diagnostics#/settings`,
    );
    await page.locator("input[data-feedback-files]").setInputFiles([
      { name: "one.png", mimeType: "image/png", buffer: solidPng(8, 6, { r: 200, g: 30, b: 30 }) },
      { name: "two.png", mimeType: "image/png", buffer: solidPng(4, 4, { r: 30, g: 30, b: 200 }) },
    ]);
    const sizes = () =>
      page.$$eval(`img[alt^="已选截图"]`, (images) =>
        images.map((img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight]),
      );
    await expect.poll(sizes).toEqual([
      [8, 6],
      [4, 4],
    ]);
    expect(await page.evaluate(() => (window as unknown as { __refused: string[] }).__refused)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});
