// Layout readings of the main window's page, taken in the engine that draws
// it, and what is wrong with them: the frame and its one scroller, the
// element at the bottom of the content, and the inner spacing of every glass
// surface. The browser layout tests (web/e2e/layout.e2e.ts) load it into
// Chromium and the desktop layout test (tests/desktop/page_layout_test.sh)
// puts it in front of its steps in the real WebKitGTK view, so both engines
// are read and judged by the same code. It defines window.__murlaLayout and
// nothing else.
(() => {
  const rectOf = (r) => ({
    top: r.top,
    right: r.right,
    bottom: r.bottom,
    left: r.left,
    width: r.width,
    height: r.height,
  });
  const round = (n) => Math.round(n * 10) / 10;

  // Whether the element is drawn: not hidden by display, visibility, a zero
  // opacity or a clip (the screen-reader-only texts) of its own or of an
  // ancestor up to `stop`.
  const drawn = (element, stop) => {
    for (let node = element; node && node !== stop.parentElement; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.display === "none" || style.visibility === "hidden" || Number(style.opacity) === 0) return false;
      if ((style.clipPath && style.clipPath !== "none") || (style.clip && style.clip !== "auto")) return false;
    }
    return true;
  };

  // The part of `rect` that the clipping boxes from `from` up to (not
  // including) `stop` leave visible, or null when nothing of it shows.
  const clipped = (from, rect, stop) => {
    let { top, right, bottom, left } = rect;
    for (let node = from; node && node !== stop; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const clip = node.getBoundingClientRect();
      top = Math.max(top, clip.top);
      right = Math.min(right, clip.right);
      bottom = Math.min(bottom, clip.bottom);
      left = Math.max(left, clip.left);
    }
    return right - left > 0.5 && bottom - top > 0.5 ? { top, right, bottom, left } : null;
  };

  // What the user reads or operates inside a surface: runs of text and the
  // controls and pictures. Decorated boxes such as a list's full-width rules
  // are not content; the text inside them is.
  const CONTROLS = "img, svg, canvas, video, input, textarea, select, button, [role=switch], [role=img]";
  const contentRects = (surface) => {
    const rects = [];
    const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() === "" || !node.parentElement || !drawn(node.parentElement, surface)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        const shown = clipped(node.parentElement, r, surface);
        if (shown) rects.push({ rect: shown, what: node.textContent.trim().slice(0, 24) });
      }
    }
    for (const element of surface.querySelectorAll(CONTROLS)) {
      if (element.closest("svg") !== element && element.closest("svg")) continue;
      if (!drawn(element, surface)) continue;
      const r = element.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const shown = clipped(element.parentElement, r, surface);
      if (shown)
        rects.push({
          rect: shown,
          what: `<${element.tagName.toLowerCase()}> ${(element.getAttribute("aria-label") || element.textContent || "").trim().slice(0, 24)}`,
        });
    }
    return rects;
  };

  const SURFACES = "[data-murla-glass], .murla-onboarding-panel";
  const kindOf = (surface) => surface.getAttribute("data-murla-glass") || "onboarding-panel";

  /** The inner spacing of every drawn surface: the least distance from its content to its border, with where it is least. */
  const spacing = () => {
    const out = [];
    for (const surface of document.querySelectorAll(SURFACES)) {
      if (!drawn(surface, document.documentElement)) continue;
      const box = surface.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const style = getComputedStyle(surface);
      const inner = {
        top: box.top + parseFloat(style.borderTopWidth),
        right: box.right - parseFloat(style.borderRightWidth),
        bottom: box.bottom - parseFloat(style.borderBottomWidth),
        left: box.left + parseFloat(style.borderLeftWidth),
      };
      let least = Infinity;
      let where = "";
      for (const { rect, what } of contentRects(surface)) {
        const gaps = {
          top: rect.top - inner.top,
          right: inner.right - rect.right,
          bottom: inner.bottom - rect.bottom,
          left: rect.left - inner.left,
        };
        for (const [side, gap] of Object.entries(gaps)) {
          if (gap < least) {
            least = gap;
            where = `${side} of "${what}"`;
          }
        }
      }
      if (least === Infinity) continue;
      out.push({
        kind: kindOf(surface),
        least: round(least),
        where,
        surface: (surface.textContent || "").trim().slice(0, 32),
      });
    }
    return out;
  };

  // The drawn element nearest the bottom of the content: the page's last element.
  const lastElement = (content) => {
    const boxes = [];
    for (const element of content.querySelectorAll("*")) {
      const rect = element.getBoundingClientRect();
      if (rect.width > 0 && rect.height > 0) boxes.push({ element, rect });
    }
    const shown = ({ element, rect }) =>
      drawn(element, content) &&
      clipped(element.parentElement, rect, content) !== null &&
      getComputedStyle(element).position !== "fixed";
    const lowest = [...boxes].sort((a, b) => b.rect.bottom - a.rect.bottom).find(shown);
    if (!lowest) return null;
    // Of the elements ending there, the innermost (the last in document order) names it.
    const last = boxes.filter((box) => box.rect.bottom >= lowest.rect.bottom - 0.5 && shown(box)).at(-1);
    const text = (last.element.textContent || last.element.getAttribute("aria-label") || "").trim().slice(0, 32);
    return { rect: rectOf(last.rect), what: `<${last.element.tagName.toLowerCase()}> ${text}` };
  };

  /**
   * Where to turn the wheel: over the content area, in the left padding of
   * its column, where no inner scroller (a log, a text field) can take the
   * wheel from the content area as the page moves under the pointer.
   */
  const wheelPoint = () => {
    const scroller = document.querySelector("#murla-main-content > .custom-scrollbar");
    const column = document.querySelector(".murla-titlebar-safe-content");
    if (!scroller || !column) return null;
    const area = scroller.getBoundingClientRect();
    const left = Math.max(area.left, column.getBoundingClientRect().left);
    return {
      x: Math.round(left + parseFloat(getComputedStyle(column).paddingLeft) / 2),
      y: Math.round(area.top + area.height / 2),
    };
  };

  /**
   * Where to turn the wheel over a page's own scrolling column (the entry's
   * `scroller`, as the settings page has on a large window): its middle.
   */
  const innerWheelPoint = (entry) => {
    const inner = entry && entry.scroller ? document.querySelector(entry.scroller) : null;
    if (!inner) return null;
    const r = inner.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + Math.min(r.height, innerHeight - r.top) / 2) };
  };

  /** The content scroller's position alone (with the page's own column's, when the entry names one), cheap enough to read while the wheel turns. */
  const scrollTop = (entry) => {
    const scroller = document.querySelector("#murla-main-content > .custom-scrollbar");
    const inner = entry && entry.scroller ? document.querySelector(entry.scroller) : null;
    return (scroller ? scroller.scrollTop : -1) + (inner ? inner.scrollTop : 0);
  };

  /**
   * The frame as drawn now: the window, the document, the shell, the sidebar
   * and its footer, the content scroller and the last element; for an entry
   * whose page scrolls a column of its own (`scroller`), that column and the
   * last element in it, and the part that stays put beside it (`pinned`).
   */
  const frame = (entry) => {
    const shell = document.querySelector("[data-murla-shell]");
    const sidebar = document.querySelector(".murla-vibrant-sidebar");
    const main = document.getElementById("murla-main-content");
    const scroller = main ? main.querySelector(":scope > .custom-scrollbar") : null;
    const inner = entry && entry.scroller ? document.querySelector(entry.scroller) : null;
    const content = inner || (main ? main.querySelector(".murla-titlebar-safe-content") : null);
    const pinned = entry && entry.pinned ? document.querySelector(entry.pinned) : null;
    return {
      viewport: { width: innerWidth, height: innerHeight },
      documentHeight: document.documentElement.scrollHeight,
      documentScrollTop: document.scrollingElement ? document.scrollingElement.scrollTop : 0,
      shell: shell ? rectOf(shell.getBoundingClientRect()) : null,
      sidebar: sidebar ? rectOf(sidebar.getBoundingClientRect()) : null,
      sidebarFooter:
        sidebar && sidebar.lastElementChild ? rectOf(sidebar.lastElementChild.getBoundingClientRect()) : null,
      main: main ? rectOf(main.getBoundingClientRect()) : null,
      scroller: scroller
        ? {
            rect: rectOf(scroller.getBoundingClientRect()),
            scrollTop: scroller.scrollTop,
            scrollHeight: scroller.scrollHeight,
            clientHeight: scroller.clientHeight,
          }
        : null,
      names: { scroller: Boolean(entry && entry.scroller), pinned: Boolean(entry && entry.pinned) },
      inner: inner ? rectOf(inner.getBoundingClientRect()) : null,
      pinned: pinned ? rectOf(pinned.getBoundingClientRect()) : null,
      last: content ? lastElement(content) : null,
    };
  };

  // The least spacing between a surface's content and its border, by
  // surface; text boxes may stand out of their line by a fraction of a pixel.
  const MIN_SPACING = {
    panel: 12,
    "legacy-card": 16,
    toolbar: 8,
    "metric-tile": 20,
    table: 12,
    "onboarding-panel": 30,
  };
  const SPACING_TOLERANCE = 1;

  /** What is wrong with the surfaces' spacing: one line per surface below its least spacing. */
  const spacingProblems = (readings) =>
    readings
      .filter((s) => s.least < (MIN_SPACING[s.kind] ?? 0) - SPACING_TOLERANCE)
      .map((s) => `${s.kind} "${s.surface}": ${s.least} px at the ${s.where} (at least ${MIN_SPACING[s.kind]})`);

  /** What is wrong with the frame as read before and after the wheel turned to the end of the content. */
  const frameProblems = (before, after) => {
    const problems = [];
    const { height } = after.viewport;
    if (after.documentHeight > height + 1)
      problems.push(`the document is ${after.documentHeight} px tall in a ${height} px window`);
    if (after.documentScrollTop !== 0) problems.push(`the document itself scrolled by ${after.documentScrollTop} px`);
    if (!after.shell || Math.abs(after.shell.height - height) > 1)
      problems.push(`the frame is ${after.shell && after.shell.height} px tall, not the window's ${height}`);
    if (!after.sidebarFooter || after.sidebarFooter.bottom > height + 1) {
      problems.push(
        `the sidebar footer ends at ${after.sidebarFooter && after.sidebarFooter.bottom}, below the window`,
      );
    }
    if (JSON.stringify(before.sidebar) !== JSON.stringify(after.sidebar))
      problems.push("the sidebar moved while the content scrolled");
    if (!after.scroller || !after.last) {
      problems.push("no content scroller or no content");
      return problems;
    }
    if (after.names && after.names.scroller && !after.inner)
      problems.push("the page's own scrolling column is missing");
    if (after.names && after.names.pinned && !after.pinned)
      problems.push("the column beside the page's own scroller is missing");
    const area = after.scroller.rect;
    if (area.bottom > height + 1) problems.push(`the content area ends at ${area.bottom}, below the window`);
    if (after.inner && (after.inner.bottom > area.bottom + 1 || after.inner.top < area.top - 1)) {
      problems.push(
        `the page's own scrolling column (${Math.round(after.inner.top)}-${Math.round(after.inner.bottom)}) is not inside the content area ${Math.round(area.top)}-${Math.round(area.bottom)}`,
      );
    }
    for (const [when, shown] of [
      ["before", before.pinned],
      ["after", after.pinned],
    ]) {
      if (before.inner && (!shown || shown.top < area.top - 1 || shown.bottom > area.bottom + 1)) {
        problems.push(
          `the column beside the page's own scroller is at ${shown && Math.round(shown.top)}-${shown && Math.round(shown.bottom)} ${when} the wheel, not inside the content area ${Math.round(area.top)}-${Math.round(area.bottom)}`,
        );
      }
    }
    const view = after.inner || area;
    if (after.last.rect.bottom > view.bottom + 1 || after.last.rect.bottom < view.top) {
      problems.push(
        `the last element (${after.last.what}) ends at ${Math.round(after.last.rect.bottom)}, outside the ${after.inner ? "page's own scrolling column" : "content area"} ${Math.round(view.top)}-${Math.round(view.bottom)}`,
      );
    }
    return problems;
  };

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (test) => {
    for (let waited = 0; waited < 30000; waited += 100) {
      const value = test();
      if (value) return value;
      await sleep(100);
    }
    return null;
  };

  /**
   * Shows the page of an entry of layout-pages.json as a user reaches it:
   * its route, its tab, its content there and at rest (the same height for
   * half a second). Resolves to false when it never came.
   */
  const open = async (entry) => {
    if (location.hash !== entry.hash) location.hash = entry.hash;
    if (!(await until(() => document.querySelector(entry.ready)))) return false;
    if (entry.tab) {
      const selector = entry.tab.role === "tab" ? '[role="tab"]' : "button";
      const control = await until(() =>
        [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === entry.tab.name),
      );
      if (!control) return false;
      control.click();
    }
    const content = () => document.querySelector(".murla-titlebar-safe-content");
    if (entry.text && !(await until(() => content() && content().textContent.includes(entry.text)))) return false;
    let last = -1;
    let steady = 0;
    for (let i = 0; i < 100 && steady < 5; i++) {
      const height = content() ? content().scrollHeight : 0;
      steady = height === last ? steady + 1 : 0;
      last = height;
      await sleep(100);
    }
    return true;
  };

  window.__murlaLayout = {
    frame,
    spacing,
    scrollTop,
    wheelPoint,
    innerWheelPoint,
    frameProblems,
    spacingProblems,
    open,
  };
})();
