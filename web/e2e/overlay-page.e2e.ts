import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pageErrors, servedBrowser } from "./harness";

// The built overlay page in Chromium, served the way the application serves
// it: its one style element carries this response's nonce, and the policy
// lists that nonce under style-src. A nonce makes the browser ignore
// 'unsafe-inline', so style attributes written into markup and style elements
// added at run time are refused; only the compiled stylesheet, the nonce's
// element and changes through an element's style object apply. A stand-in
// for the native shell of the "overlay" window delivers the overlay states.

const NONCE = "b3ZlcmxheS10ZXN0";
const POLICY =
  "default-src 'self'; connect-src 'self'; img-src 'self' data: asset:; " +
  `style-src 'self' 'unsafe-inline' 'nonce-${NONCE}'; font-src 'self' data:; script-src 'self'`;

const served = servedBrowser({
  pages: {
    "overlay.html": (html) => ({
      body: html.replace("<style>", `<style nonce="${NONCE}">`),
      headers: { "content-security-policy": POLICY },
    }),
  },
});

/** Runs in the page before its scripts: the overlay window's script interface and a record of policy refusals. */
function installOverlayShell(): void {
  const listeners = new Map<string, Map<number, (event: { event: string; payload: unknown }) => void>>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const violations: string[] = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.sample}`));
  let nextId = 1;
  const dispatch = (event: string, payload: unknown) => {
    for (const callback of listeners.get(event)?.values() ?? []) callback({ event, payload: payload ?? null });
  };
  const shell = {
    windowLabel: "overlay",
    invoke: (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      if (command === "get_overlay_state") return Promise.resolve({ state: "hidden" });
      if (command === "plugin:event|emit") dispatch(String(args.event), args.payload);
      return Promise.resolve(null);
    },
    listen: (event: string, callback: (event: { event: string; payload: unknown }) => void) => {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, callback);
      return () => listeners.get(event)?.delete(id);
    },
    emit: (event: string, payload?: unknown) => shell.invoke("plugin:event|emit", { event, payload }),
  };
  Object.defineProperty(window, "__MURLA__", { value: Object.freeze(shell) });
  Object.defineProperty(window, "__murlaTest", { value: { calls, violations, dispatch } });
}

interface TestHooks {
  calls: { command: string; args: Record<string, unknown> }[];
  violations: string[];
  dispatch(event: string, payload: unknown): void;
}

/** Opens the overlay page in a window of the given size (the overlay's size for a layout). */
async function openOverlay(size: { width: number; height: number }): Promise<{ page: Page; errors: Error[] }> {
  const page = await served.browser.newPage({ viewport: size, reducedMotion: "reduce" });
  const errors = pageErrors(page);
  await page.addInitScript(installOverlayShell);
  await page.goto(`${served.origin}/overlay.html`);
  await page.waitForSelector('[data-murla-overlay-state="hidden"]');
  return { page, errors };
}

async function showState(page: Page, ...payloads: Record<string, unknown>[]): Promise<void> {
  await page.evaluate((list) => {
    const hooks = (window as unknown as { __murlaTest: TestHooks }).__murlaTest;
    for (const payload of list) hooks.dispatch("overlay-state", payload);
  }, payloads);
}

const violations = (page: Page) =>
  page.evaluate(() => (window as unknown as { __murlaTest: TestHooks }).__murlaTest.violations.slice());

/** The commands the page called, other than its one get_overlay_state. */
const commandCalls = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __murlaTest: TestHooks }).__murlaTest.calls.filter(
      (c) => c.command !== "get_overlay_state",
    ),
  );

/** The colour `css` resolves to in the page, as getComputedStyle writes it. */
const resolvedColor = (page: Page, css: string) =>
  page.evaluate((value) => {
    const probe = document.createElement("span");
    probe.style.color = value;
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  }, css);

const TRANSCRIPT =
  "今天下午三点我们在三楼会议室讨论下一季度的产品路线图，请大家提前准备好各自负责模块的进度报告，" +
  "并把需要协调的问题整理成清单，会后由项目经理统一汇总发给所有参会人员，下周一之前给出第一版排期。";

describe("the overlay page under the served policy", () => {
  it("draws the listening caption from the compiled styles, with no style refused", async () => {
    const { page, errors } = await openOverlay({ width: 568, height: 192 });
    await showState(page, {
      state: "listening",
      layout: "caption",
      theme: "black-blue",
      elapsedSec: 12.4,
      transcriptText: TRANSCRIPT,
      bars: [1, 20, 8.5, ...new Array(21).fill(3)],
    });
    await page.waitForSelector('[data-murla-overlay-panel="caption"]');

    const look = await page.evaluate(() => {
      const rect = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      const bars = [...document.querySelectorAll("[data-murla-level-bar]")];
      return {
        pageMargin: getComputedStyle(document.body).margin,
        pageBackground: getComputedStyle(document.documentElement).backgroundColor,
        rootPointer: style("[data-murla-overlay-state]").pointerEvents,
        panelPointer: style("[data-murla-overlay-panel]").pointerEvents,
        panelBackground: style("[data-murla-overlay-panel]").backgroundColor,
        duration: style("[data-murla-duration]").color,
        durationText: document.querySelector("[data-murla-duration]")!.textContent,
        barHeights: bars.slice(0, 3).map((b) => b.getBoundingClientRect().height),
        barCount: bars.length,
        firstBarColor: getComputedStyle(bars[0]!).backgroundColor,
        lastBarColor: getComputedStyle(bars[17]!).backgroundColor,
        viewport: rect(".murla-caption-viewport"),
        track: rect(".murla-caption-track"),
        trackHeight: (document.querySelector(".murla-caption-track") as HTMLElement).offsetHeight,
        overflowing: document.querySelector(".murla-caption-viewport")!.classList.contains("is-overflowing"),
        mask: style(".murla-caption-viewport").maskImage || style(".murla-caption-viewport").webkitMaskImage,
        panel: rect("[data-murla-overlay-panel]"),
        buttons: [...document.querySelectorAll("button")].map((b) => b.getBoundingClientRect()),
      };
    });

    // The nonce's style element applies (no margin, transparent); only the panel takes clicks.
    expect([look.pageMargin, look.pageBackground]).toEqual(["0px", "rgba(0, 0, 0, 0)"]);
    expect([look.rootPointer, look.panelPointer]).toEqual(["none", "auto"]);
    expect(look.panelBackground).toBe("rgb(11, 11, 12)");
    expect([look.duration, look.durationText]).toEqual(["rgb(186, 230, 253)", "12s"]);

    expect(look.barCount).toBe(18);
    expect(look.barHeights).toEqual([3, 14, 8.5]);
    expect(look.firstBarColor).toBe(await resolvedColor(page, "hsl(190, 90%, 55%)"));
    expect(look.lastBarColor).toBe(await resolvedColor(page, "hsl(220, 90%, 55%)"));

    // More than three lines: the track moves up until its last line ends at the viewport's bottom.
    expect(look.viewport.height).toBe(72);
    expect(look.trackHeight).toBeGreaterThan(72);
    expect(look.overflowing).toBe(true);
    expect(look.mask).toContain("linear-gradient");
    expect(Math.abs(look.track.bottom - look.viewport.bottom)).toBeLessThanOrEqual(1);
    expect(look.track.top).toBeLessThan(look.viewport.top);

    // The card and its buttons fit the caption window with its padding.
    expect(look.panel.width).toBeLessThanOrEqual(520);
    expect(look.panel.top).toBeGreaterThanOrEqual(24);
    expect(look.panel.bottom).toBeLessThanOrEqual(192 - 24);
    for (const b of look.buttons) expect(b.right <= look.panel.right && b.bottom <= look.panel.bottom).toBe(true);

    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);

    // The policy is in force: a style attribute written as markup is refused.
    await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.setAttribute("style", "color: red");
      document.body.append(probe);
    });
    await expect.poll(() => violations(page)).toEqual([expect.stringMatching(/^style-src/)]);
    await page.close();
  });

  it("shows the fallback card in its window and copies and hides from its confirm button", async () => {
    const { page, errors } = await openOverlay({ width: 568, height: 272 });
    await showState(page, {
      state: "fallback",
      fallbackText: "这段文字没有写进目标程序",
      fallbackReason: "no_writable_target",
    });
    // The voice runtime of the page keeps polling the native side: only what
    // the button sends after the click counts here.
    const earlier = (await commandCalls(page)).length;
    await page.getByRole("button", { name: "确认复制并关闭" }).click();
    const sentByTheButton = async () =>
      (await commandCalls(page))
        .slice(earlier)
        .filter((call) => call.command === "copy_text" || call.command === "hide_overlay");
    await expect.poll(sentByTheButton).toEqual([
      { command: "copy_text", args: { text: "这段文字没有写进目标程序" } },
      { command: "hide_overlay", args: {} },
    ]);
    const panel = await page.locator('[data-murla-overlay-panel="fallback"]').boundingBox();
    expect(panel!.y + panel!.height).toBeLessThanOrEqual(272 - 24);
    expect(await violations(page)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("fills the thinking line and pulses the waiting dots from the compiled animations", async () => {
    const { page } = await openOverlay({ width: 408, height: 104 });
    await showState(page, { state: "waiting" });
    const dots = await page.evaluate(() =>
      [...document.querySelectorAll("[data-murla-dot]")].map((d) => {
        const s = getComputedStyle(d);
        return [s.animationName, s.animationDelay, d.getBoundingClientRect().width];
      }),
    );
    expect(dots).toEqual([
      ["dot-pulse", "0s", 3],
      ["dot-pulse", "0.15s", 3],
      ["dot-pulse", "0.3s", 3],
    ]);
    await showState(page, { state: "listening", elapsedSec: 20 }, { state: "thinking" });
    const fill = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector("[data-murla-progress-fill]")!);
      return [s.animationName, s.animationFillMode];
    });
    expect(fill).toEqual(["progress-fill", "forwards"]);
    expect(await violations(page)).toEqual([]);
    await page.close();
  });
});
