import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { installFakeShell, makeRecords, type FakeShellOptions } from "./fake-shell";
import { pageErrors, servedBrowser } from "./harness";
import { WINDOW } from "./layout";

const served = servedBrowser();

async function open(address: string, shell?: FakeShellOptions): Promise<{ page: Page; errors: Error[] }> {
  const page = await served.browser.newPage();
  const errors = pageErrors(page);
  if (shell) await page.addInitScript(installFakeShell, shell);
  await page.goto(`${served.origin}/${address}`);
  return { page, errors };
}

// The screen the start-up gate settles on. Its loading stage shows while the
// gate's checks run (the team credential's among them), for longer on a busy
// machine, so it is waited past; a page still loading after the wait says at
// which stage.
const shownScreen = (settledOnly: boolean) => {
  const root = document.getElementById("root");
  if (!root || root.childElementCount === 0) return null;
  if (document.querySelector("[data-murla-shell]")) return "application";
  if (document.querySelector("[data-murla-team-enrollment]")) return "enrollment";
  if (document.querySelector("[data-murla-voice-trigger-onboarding]")) return "setup";
  const loading = document.querySelector(".murla-onboarding-loading");
  if (loading) return settledOnly ? null : `loading:${loading.getAttribute("aria-label")}`;
  return "other";
};
async function screen(page: Page): Promise<string | null> {
  try {
    return await (await page.waitForFunction(shownScreen, true, { timeout: 20_000 })).jsonValue();
  } catch {
    return page.evaluate(shownScreen, false);
  }
}

describe("start-up gate in a plain browser", () => {
  it.each([
    ["index.html", "setup"],
    ["index.html?voiceTriggerKey=Space", "setup"],
    ["index.html?voiceTriggerKey=F13", "application"],
    ["index.html?voiceTriggerKey=F13&teamEnrollment=0", "application"],
    ["index.html?voiceTriggerKey=F13&teamEnrollment=1", "enrollment"],
    ["index.html?voiceTriggerKey=F13&teamEnrollment=1&workspaceToken=0", "enrollment"],
    ["index.html?voiceTriggerKey=OptionLeft&teamEnrollment=1&workspaceToken=1", "application"],
  ])("%s shows the %s screen", async (address, expected) => {
    const { page, errors } = await open(address);
    expect(await screen(page)).toBe(expected);
    expect(await page.evaluate(() => document.documentElement.classList.contains("browser-preview"))).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each([
    ["index.html?reduceTransparency=1", true],
    ["index.html?reduceTransparency=0", false],
  ])("%s sets reduce-transparency: %s", async (address, set) => {
    const { page } = await open(address);
    await screen(page);
    expect(await page.evaluate(() => document.documentElement.classList.contains("reduce-transparency"))).toBe(set);
    await page.close();
  });

  it("adds reduce-transparency inside the shell too, without browser-preview", async () => {
    const { page } = await open("index.html?reduceTransparency=1", { records: [] });
    await screen(page);
    const classes = await page.evaluate(() => [...document.documentElement.classList]);
    expect(classes).toContain("reduce-transparency");
    expect(classes).not.toContain("browser-preview");
    await page.close();
  });
});

describe("team enrollment in a plain browser", () => {
  it("joins with a typed invite code and then shows the application", async () => {
    const { page, errors } = await open("index.html?voiceTriggerKey=F13&teamEnrollment=1");
    expect(await screen(page)).toBe("enrollment");
    const join = page.getByRole("button", { name: "加入团队" });
    await page.getByLabel("团队邀请码").fill("abcd efgh jkmn");
    expect(await page.getByLabel("团队邀请码").inputValue()).toBe("ABCD-EFGH-JKMN");
    expect(await join.isDisabled()).toBe(true);
    await page.getByLabel("成员名称").fill("李雷");
    await join.click();
    await page.waitForSelector("[data-murla-shell]");
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe("routes and navigation", () => {
  const app = "index.html?voiceTriggerKey=F13";

  async function activeItems(page: Page): Promise<string[]> {
    return page.$$eval('nav[aria-label="Murla 主导航"] a[aria-current="page"]', (links) =>
      links.map((l) => l.textContent ?? ""),
    );
  }

  it.each([
    ["", "overview", ["概览"], "/"],
    ["#/favorites", "history", ["历史"], "#/history"],
    ["#/HISTORY", "history", ["历史"], "#/HISTORY"],
    ["#/dictionary", "hotwords", ["热词"], "#/hotwords"],
    ["#/about", "about", ["关于"], "#/about"],
  ])("fragment %j opens %s with %j active", async (fragment, page, active, hash) => {
    const { page: tab, errors } = await open(`${app}${fragment}`);
    await tab.waitForSelector(`[data-murla-page="${page}"], [data-murla-pending-page="${page}"]`);
    expect(await activeItems(tab)).toEqual(active);
    expect(await tab.evaluate(() => window.location.hash || "/")).toBe(hash);
    expect(errors).toEqual([]);
    await tab.close();
  });

  it("shows the frame with an empty content area and no active item for an unknown path", async () => {
    const { page } = await open(`${app}#/nowhere`);
    await page.waitForSelector("[data-murla-shell]");
    expect(await page.$eval(".murla-titlebar-safe-content", (el) => el.childElementCount)).toBe(0);
    expect(await activeItems(page)).toEqual([]);
    await page.close();
  });

  it("the skip link moves the focus to the main region and leaves the route and its page alone", async () => {
    const { page, errors } = await open(`${app}#/history`);
    await page.waitForSelector('[data-murla-page="history"]');
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("跳到主要内容");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("murla-main-content");
    expect(await page.evaluate(() => window.location.hash)).toBe("#/history");
    expect(await page.locator('[data-murla-page="history"]').count()).toBe(1);
    expect(await activeItems(page)).toEqual(["历史"]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("moves the active item when a link is followed", async () => {
    const { page } = await open(app);
    await page.waitForSelector('[data-murla-page="overview"]');
    await page.click('nav a[href="#/history"]');
    await page.waitForSelector('[data-murla-page="history"]');
    expect(await activeItems(page)).toEqual(["历史"]);
    await page.close();
  });
});

describe("history page", () => {
  const shown = (page: Page) =>
    page.$eval("[data-murla-history-shown]", (el) => el.textContent?.replace(/\s+/g, " ").trim());
  const showing = (page: Page, text: string) =>
    page.waitForFunction(
      (t) => document.querySelector("[data-murla-history-shown]")?.textContent?.replace(/\s+/g, " ").includes(t),
      text,
    );
  const rowsInPage = (page: Page) => page.locator("[data-murla-history-record]").count();
  const scroller = "#murla-main-content > .custom-scrollbar";
  // The record whose row holds the focus, and the focused control's name.
  const focus = (page: Page) =>
    page.evaluate(() => ({
      record: document.activeElement?.closest("[data-murla-history-record]")?.getAttribute("data-murla-history-record"),
      name: document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "",
    }));

  it("pages 250 records as 100, 200 and 250", async () => {
    const { page, errors } = await open("index.html#/history", { records: makeRecords(250, Date.now()) });
    await showing(page, "/ 250");
    expect(await shown(page)).toBe("当前显示 100 / 250 条");
    await page.click("text=加载更多");
    await showing(page, "200 / 250");
    await page.click("text=加载更多");
    await showing(page, "250 / 250");
    expect(await page.$("text=加载更多")).toBeNull();
    // The last record is there at the end of the list.
    await page.$eval(scroller, (el) => el.scrollTo(0, el.scrollHeight));
    await page.locator('[data-murla-history-record="r249"]').waitFor();
    expect(errors).toEqual([]);
    await page.close();
  });

  // The first row at the top of the content area, and where it is.
  const topRow = (page: Page) =>
    page.$eval(scroller, (area) => {
      const top = area.getBoundingClientRect().top;
      const row = [...area.querySelectorAll("[data-murla-history-record]")].find(
        (el) => el.getBoundingClientRect().bottom > top,
      );
      return `${row?.getAttribute("data-murla-history-record")} at ${Math.round(row!.getBoundingClientRect().top - top)}`;
    });
  // The same, once the rows drawn have been measured and the view has stopped
  // moving: unchanged over a few drawn frames (a busy machine draws slowly).
  const frames = (page: Page) =>
    page.evaluate(
      () =>
        new Promise<void>((done) => {
          let left = 4;
          const next = () => (--left === 0 ? done() : requestAnimationFrame(next));
          requestAnimationFrame(next);
        }),
    );
  const steadyTopRow = async (page: Page) => {
    let last = "";
    await expect
      .poll(async () => {
        await frames(page);
        const now = await topRow(page);
        const still = now === last;
        last = now;
        return still;
      })
      .toBe(true);
    return last;
  };

  it("shows only the rows in view, keeps the scroll position and the focus on 加载更多 pressed from the keyboard", async () => {
    const { page, errors } = await open("index.html#/history", { records: makeRecords(1000, Date.now()) });
    await showing(page, "100 / 1000");
    const more = page.getByRole("button", { name: "加载更多" });
    await page.$eval(scroller, (el) => el.scrollTo(0, el.scrollHeight));
    await more.focus();
    for (let shownBefore = 100; shownBefore < 1000; shownBefore += 100) {
      const before = await steadyTopRow(page);
      await page.keyboard.press(shownBefore % 200 === 0 ? "Space" : "Enter");
      await showing(page, `${shownBefore + 100} / 1000`);
      if (shownBefore === 900) break;
      expect(await steadyTopRow(page), `the view after the press at ${shownBefore}`).toBe(before);
      expect(await focus(page)).toEqual({ record: undefined, name: "加载更多" });
    }
    // The last press took the button away: the first row it brought has the
    // focus, scrolled into view.
    await expect.poll(() => focus(page)).toMatchObject({ record: "r900", name: expect.stringMatching(/^复制 /) });
    await expect
      .poll(() =>
        page.$eval(scroller, (area) => {
          const view = area.getBoundingClientRect();
          const row = document.activeElement!.closest("[data-murla-history-record]")!.getBoundingClientRect();
          return row.top >= view.top && row.bottom <= view.bottom;
        }),
      )
      .toBe(true);
    expect(await rowsInPage(page)).toBeLessThan(80);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("End from a row's action scrolls to the end of the list, with rows in view in every frame", async () => {
    // Every seventh record takes two lines, more than a row is thought to take before it is drawn.
    const long =
      "，这一条写得更长一些，好让它在窗口里占两行的高度，比没有画出来之前估计的一行要高出不少，看看列表量出来以后怎样改正它的位置";
    const { page, errors } = await open("index.html#/history", {
      records: makeRecords(100, Date.now(), (i) => `记录 ${i}${i % 7 === 0 ? long : ""}`),
    });
    await showing(page, "100 / 100");
    await page.locator('[data-murla-history-record="r0"] button').first().focus();
    // Frames without any row or day heading in the view, over the next 90 frames.
    const blank = page.$eval(
      scroller,
      (area) =>
        new Promise<number>((done) => {
          const view = area.getBoundingClientRect();
          let frames = 90;
          let blanks = 0;
          const next = () => {
            const lines = area.querySelectorAll("[data-murla-history-record], [data-murla-history-list] h2");
            const seen = [...lines].some((line) => {
              const box = line.getBoundingClientRect();
              return box.bottom > view.top && box.top < view.bottom;
            });
            if (!seen) blanks += 1;
            if (--frames === 0) done(blanks);
            else requestAnimationFrame(next);
          };
          requestAnimationFrame(next);
        }),
    );
    await page.keyboard.press("End");
    await expect
      .poll(() => page.$eval(scroller, (area) => Math.round(area.scrollHeight - area.clientHeight - area.scrollTop)))
      .toBe(0);
    expect(
      await page.$eval(scroller, (area) => {
        const last = area.querySelector('[data-murla-history-record="r99"]')!.getBoundingClientRect();
        return last.bottom <= area.getBoundingClientRect().bottom;
      }),
    ).toBe(true);
    expect(await blank).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("Tab walks the rows' actions in the list's order, past the rows first drawn", async () => {
    const { page } = await open("index.html#/history", { records: makeRecords(300, Date.now()) });
    await showing(page, "100 / 300");
    const drawn = await rowsInPage(page);
    expect(drawn).toBeLessThan(60);
    await page.getByRole("button", { name: "导出数据" }).focus();
    // Four actions a row: copy, star, details, delete.
    const rows = drawn + 10;
    for (let tab = 0; tab < rows * 4; tab++) {
      await page.keyboard.press("Tab");
      const at = await focus(page);
      expect(at.record, `Tab ${tab + 1} (${at.name})`).toBe(`r${Math.floor(tab / 4)}`);
    }
    await page.close();
  });

  it("searches after typing, resets paging, filters favourites and keeps an unstarred record until the next load", async () => {
    const records = makeRecords(250, Date.now(), (i) => (i % 2 === 0 ? `苹果 ${i}` : `香蕉 ${i}`));
    const { page } = await open("index.html#/history", { records });
    await showing(page, "/ 250");
    await page.click("text=加载更多");
    await showing(page, "200 / 250");
    const search = page.getByRole("searchbox", { name: "搜索历史关键词" });
    await search.fill("香蕉");
    await showing(page, "/ 125");
    expect(await shown(page)).toBe("当前显示 100 / 125 条");
    await search.fill("没有这个词");
    await page.waitForSelector("text=没有匹配的历史记录");
    await search.fill("");
    await showing(page, "/ 250");

    await page.click('button:has-text("收藏")');
    await page.waitForSelector("text=还没有收藏记录，去历史记录里点一下星标吧。");
    await page.click('button:has-text("全部")');
    await showing(page, "100 / 250");
    const first = page.locator('[data-murla-history-record="r0"]');
    await first.hover();
    await first.getByRole("button", { name: /^收藏 / }).click();
    await first.getByRole("button", { name: /^取消收藏 / }).waitFor();
    await page.click('button:has-text("收藏")');
    await showing(page, "1 / 1");
    const only = page.locator('[data-murla-history-record="r0"]');
    await only.hover();
    await only.getByRole("button", { name: /^取消收藏 / }).click();
    await only.getByRole("button", { name: /^收藏 / }).waitFor();
    expect(await shown(page)).toBe("当前显示 1 / 1 条");
    await page.close();
  });

  it("names every row's actions with the record's time and first words", async () => {
    const now = new Date(2026, 5, 1, 9, 5).getTime();
    const { page } = await open("index.html#/history", {
      records: [
        { id: "a", timestamp: now, asrText: "预算已经通过，下周开始执行新的计划和安排", llmText: "", charCount: 20 },
        { id: "b", timestamp: now - 60_000, asrText: "", llmText: "", charCount: 0, isEmpty: true },
      ],
    });
    await page.locator('[data-murla-history-record="b"]').waitFor();
    const names = await page.$$eval("[data-murla-history-record] button", (buttons) =>
      buttons.map((b) => b.getAttribute("aria-label")),
    );
    expect(names).toEqual([
      "复制 09:05 预算已经通过，下周开始执行新的计",
      "收藏 09:05 预算已经通过，下周开始执行新的计",
      "详情 09:05 预算已经通过，下周开始执行新的计",
      "删除 09:05 预算已经通过，下周开始执行新的计",
      "收藏 09:04 无有效声音",
      "详情 09:04 无有效声音",
      "删除 09:04 无有效声音",
    ]);
    await page.close();
  });

  it("wraps a text without break opportunities inside its row, clear of the actions", async () => {
    const { page } = await open("index.html#/history", {
      records: [{ id: "long", timestamp: Date.now(), asrText: "D".repeat(80), llmText: "D".repeat(80), charCount: 80 }],
    });
    const row = page.locator('[data-murla-history-record="long"]');
    await row.waitFor();
    const box = await row.evaluate((el) => {
      const text = el.querySelector("p")!;
      const actions = el.querySelector("button")!.closest("div")!;
      return {
        textRight: text.getBoundingClientRect().right,
        overflow: text.scrollWidth - text.clientWidth,
        actionsLeft: actions.getBoundingClientRect().left,
      };
    });
    expect(box.overflow).toBeLessThanOrEqual(0);
    expect(box.textRight).toBeLessThanOrEqual(box.actionsLeft);
    await page.close();
  });

  it("reloads on history-updated with the current keyword", async () => {
    const { page } = await open("index.html#/history", {
      records: makeRecords(3, Date.now() - 60_000, (i) => `旧 ${i}`),
    });
    await showing(page, "3 / 3");
    await page.fill('input[placeholder="搜索历史关键词"]', "新");
    await page.waitForSelector("text=没有匹配的历史记录");
    await page.evaluate(() => {
      const test = (window as unknown as { __murlaTest: { addRecord(r: object): void; emit(e: string): void } })
        .__murlaTest;
      test.addRecord({ id: "n1", timestamp: Date.now(), asrText: "新的记录", llmText: "新的记录", charCount: 4 });
      test.emit("history-updated");
    });
    await page.waitForSelector('[data-murla-history-record="n1"]');
    expect(await shown(page)).toBe("当前显示 1 / 1 条");
    await page.close();
  });
});

it("the hotword fields show no resize grip", async () => {
  const { page } = await open("index.html?voiceTriggerKey=F13#/hotwords", {
    records: [],
    settings: {
      customHotwordThemes: [{ id: "t1", name: "项目", words: ["甲"] }],
      customThemeActive: { t1: true },
    },
  });
  const field = page.getByPlaceholder("添加热词（逗号、换行分隔）");
  await field.waitFor();
  expect(await field.evaluate((el) => getComputedStyle(el).resize)).toBe("none");
  await page.close();
});

describe("text replacements", () => {
  const LONG = "很长的原文".repeat(40);
  const rules = [
    { id: "long", from: LONG, to: "长规则", enabled: true },
    { id: "a", from: "甲", to: "替换甲", enabled: true },
    { id: "b", from: "乙", to: "替换乙", enabled: false },
  ];
  const openTab = async () => {
    const { page, errors } = await open("index.html?voiceTriggerKey=F13#/hotwords", {
      records: [],
      settings: { textReplacements: rules },
    });
    await page.getByRole("tab", { name: "文本替换" }).click();
    await page.getByText("条规则").waitFor();
    return { page, errors };
  };

  it("a rule's delete button is reached with Tab from its switch, named, and deletes it with Enter", async () => {
    const { page, errors } = await openTab();
    // Without the pointer over any row, every rule's button is there for assistive technology.
    expect(await page.getByRole("button", { name: /^删除 / }).count()).toBe(3);
    await page.getByRole("switch", { name: "停用替换规则 甲" }).focus();
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("删除 甲");
    await page.keyboard.press("Enter");
    await page.getByText("1 条启用 · 共 2 条规则", { exact: false }).waitFor();
    expect(await page.getByRole("switch", { name: /替换规则 甲$/ }).count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("a 200-character rule wraps in its own cell and leaves the other columns readable", async () => {
    const { page } = await openTab();
    const lines = (text: string) =>
      page.evaluate((wanted) => {
        const cell = [...document.querySelectorAll("th, td")].find((el) => el.textContent?.trim() === wanted)!;
        const range = document.createRange();
        range.selectNodeContents(cell);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      }, text);
    for (const text of ["替换为", "替换甲", "替换乙", "长规则"]) expect(await lines(text), text).toBe(1);
    const long = await page.evaluate((from) => {
      const cell = [...document.querySelectorAll("td")].find((el) => el.textContent?.includes(from))!;
      return { overflow: cell.scrollWidth - cell.clientWidth, table: document.querySelector("table")!.scrollWidth };
    }, LONG);
    expect(long.overflow).toBeLessThanOrEqual(0);
    expect(long.table).toBeLessThanOrEqual(WINDOW.width);
    await page.close();
  });
});

describe("AI instructions page from the keyboard", () => {
  const active = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLInputElement | null;
      return {
        name: el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "",
        caret: typeof el?.selectionStart === "number" ? [el.selectionStart, el.value.length] : null,
      };
    });
  const openPage = async () => {
    const { page, errors } = await open("index.html?voiceTriggerKey=F13#/ai-instructions", { records: [] });
    await page.getByRole("button", { name: "编辑 意图整理" }).waitFor();
    return { page, errors };
  };

  it("新建 and 编辑 move the focus into the form, and it comes back to the button after saving or cancelling", async () => {
    const { page, errors } = await openPage();
    await page.getByRole("button", { name: "新建", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => active(page)).toMatchObject({ name: "名称" });
    await page.keyboard.type("会议纪要");
    expect(await page.getByLabel("名称").inputValue()).toBe("会议纪要");
    await page.getByRole("button", { name: "取消", exact: true }).click();
    await expect.poll(() => active(page)).toMatchObject({ name: "新建" });

    // A built-in preset's name is fixed: its prompt takes the focus, the caret after its text.
    await page.getByRole("button", { name: "编辑 意图整理" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await active(page)).name).toBe("系统提示词（System Prompt）");
    const { caret } = await active(page);
    expect(caret?.[0]).toBe(caret?.[1]);
    await page.keyboard.type("补充");
    expect(await page.getByLabel("系统提示词（System Prompt）").inputValue()).toMatch(/补充$/);
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await expect.poll(() => active(page)).toMatchObject({ name: "编辑 意图整理" });
    expect(errors).toEqual([]);
    await page.close();
  });

  it("Tab puts the caret after a rule's text, and the focus goes back to the rule after 保存规则", async () => {
    const { page, errors } = await openPage();
    const header = page.getByRole("button", { name: "Microsoft Teams 详情" });
    await header.focus();
    await page.keyboard.press("Enter");
    await page.getByLabel("附加提示词").first().waitFor();
    // Header, switch, preset choice, then the text.
    for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
    const at = await active(page);
    expect(at.name).toBe("附加提示词");
    expect(at.caret?.[0]).toBe(at.caret?.[1]);
    await page.keyboard.type("，不要表情");
    await page.getByRole("button", { name: "保存规则" }).click();
    await expect.poll(() => active(page)).toMatchObject({ name: "Microsoft Teams 详情" });
    expect(errors).toEqual([]);
    await page.close();
  });

  it("the rule's header is as wide as its row, so its focus ring frames the row", async () => {
    const { page } = await openPage();
    const widths = await page.$eval('[data-murla-app-rule="teams"]', (row) => {
      const header = row.querySelector("button[aria-expanded]")!.getBoundingClientRect();
      const toggle = row.querySelector('[role="switch"]')!.getBoundingClientRect();
      return { header: header.width, room: toggle.left - row.getBoundingClientRect().left };
    });
    expect(widths.header).toBeGreaterThan(widths.room - 40);
    await page.close();
  });
});

describe("settings page", () => {
  const journal = (page: Page) =>
    page.evaluate(() => [...(window as unknown as { __murlaTest: { journal: string[] } }).__murlaTest.journal]);

  it("stores each control's value first and then sends only its refresh event", async () => {
    const { page, errors } = await open("index.html#/settings", { records: [] });
    await page.waitForSelector('[data-murla-page="settings"]');
    // [tab, role, accessible name, what reaches the shell]; the last row sends
    // an event, so once it is in, a stray event of an earlier row would be too.
    const rows: [string, "switch" | "button", string | RegExp, string[]][] = [
      ["设置", "switch", "录音就绪提示音", ["set readySoundEnabled=false", "emit recorder-settings-refresh"]],
      ["设置", "switch", "自动检测更新", ["set autoCheckUpdate=true"]],
      ["设置", "button", "3 个月", ["set logRetentionDays=90"]],
      ["设置", "switch", "开机自启动", ["auto launch true"]],
      ["外观", "button", /^深色/, ['set theme="dark"']],
      ["外观", "button", "长", ['set overlayWidth="long"', "emit recorder-overlay-refresh"]],
      ["外观", "button", "黑底蓝色", ['set overlayWaveTheme="black-blue"', "emit recorder-overlay-refresh"]],
      ["外观", "switch", "显示录音时长", ["set overlayShowDuration=false", "emit recorder-overlay-refresh"]],
    ];
    const expected: string[] = [];
    for (const [tab, role, name, entries] of rows) {
      const tabButton = page.getByRole("button", { name: tab, exact: true });
      if ((await tabButton.getAttribute("aria-current")) !== "page") await tabButton.click();
      const target = page.getByRole(role, { name, exact: typeof name === "string" });
      await expect.poll(() => target.isEnabled()).toBe(true);
      await target.click();
      expected.push(...entries);
      await expect.poll(async () => (await journal(page)).length).toBeGreaterThanOrEqual(expected.length);
    }
    expect(await journal(page)).toEqual(expected);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("never parts a statistics value's number from its unit, however narrow its column", async () => {
    // 7,692 records over ten days, 109 小时 38 分 of speech: "769.2 次 / 25299 字" a day.
    const day = 86_400_000;
    const records = Array.from({ length: 7692 }, (_, i) => ({
      id: `s${i}`,
      timestamp: Date.now() - (i % 10) * day,
      asrText: "统计",
      llmText: "统计",
      charCount: i < 2 ? 1 + (252_990 - 7692 * 32) / 2 : 32,
      durationSec: 394_680 / 7692,
    }));
    const { page, errors } = await open("index.html#/settings", { records });
    await page.waitForSelector('[data-murla-page="settings"]');
    await page.getByRole("button", { name: "使用统计", exact: true }).click();
    await page.getByText("769.2 次").waitFor();
    const lines = await page.$$eval("[data-murla-usage-stats] .text-lg", (values) =>
      values.map((value) => {
        const byTop = new Map<number, string>();
        const walker = document.createTreeWalker(value, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < (node.textContent ?? "").length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const rect = range.getBoundingClientRect();
            if (rect.width === 0) continue;
            const top = Math.round(rect.top);
            byTop.set(top, (byTop.get(top) ?? "") + node.textContent![i]);
          }
        }
        return [...byTop.entries()].sort((a, b) => a[0] - b[0]).map(([, text]) => text.trim());
      }),
    );
    expect(lines.flat().join(" ")).toContain("109 小时 38 分");
    for (const value of lines) {
      value.forEach((line, i) => {
        if (i > 0) expect(line, `${value.join(" | ")}: a line starts with a number`).toMatch(/^\d/);
        if (i < value.length - 1) expect(line, `${value.join(" | ")}: a line ends with a unit`).toMatch(/[^\d\s]$/);
      });
    }
    expect(errors).toEqual([]);
    await page.close();
  });

  it("shows the usage statistics of the stored history in its tab", async () => {
    const { page, errors } = await open("index.html#/settings", { records: makeRecords(3, Date.now()) });
    await page.waitForSelector('[data-murla-page="settings"]');
    await page.getByRole("button", { name: "使用统计", exact: true }).click();
    await page.waitForFunction(() => document.querySelector("[data-murla-usage-stats]")?.textContent?.includes("3 条"));
    expect(await journal(page)).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe("meetings in a plain browser", () => {
  it("the meetings page loads its (empty) list from the in-memory meeting store", async () => {
    const page = await served.browser.newPage();
    const errors = pageErrors(page);
    await page.goto(`${served.origin}/index.html?voiceTriggerKey=F13#/meetings`);
    await page.waitForSelector('[data-murla-page="meetings"]');
    await page.getByText("还没有长语音会议").waitFor();
    expect(await page.locator("h1").first().textContent()).toBe("会议");
    expect(await page.getByText("正在读取本地会议…").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("the meeting window shows the default snapshot until the runtime publishes one", async () => {
    const page = await served.browser.newPage();
    const errors = pageErrors(page);
    await page.goto(`${served.origin}/meeting.html`);
    await page.getByText("会议记录").waitFor();
    expect(await page.getByRole("log", { name: "会议转写" }).textContent()).toBe("正在等待会议转写…");
    expect(await page.getByLabel("会议时长").textContent()).toBe("00:00:00");
    expect(await page.getByRole("checkbox").isDisabled()).toBe(true);
    expect(errors).toEqual([]);
    await page.close();
  });
});
