// The update dialog in Murla's main window: with the automatic check on, the
// dialog offers the server's new version. Step 1 lays wide black and white
// bands over the page beneath the dialog and tells where a bare part of the
// panel lies (its top padding); the test takes a picture of the window and
// presses Tab with the real keyboard. Step 2 answers where each Tab put the
// focus, then downloads: the verified state, opening it hands the image to
// the desktop and hides the dialog. Then the About page shows the version and
// finds the same update by itself.
// Each step runs on its own: the helpers stay on the window for step 2.
window.__update = {
  dialog: () => document.querySelector('[role="dialog"][aria-labelledby="murla-update-title"]'),
  title: () => window.__update.dialog()?.querySelector("#murla-update-title")?.textContent ?? null,
  press: (text) => {
    const found = [...(window.__update.dialog() ?? document).querySelectorAll("button")].find(
      (b) => b.textContent.trim() === text,
    );
    found?.click();
    return Boolean(found);
  },
};
const { dialog, title } = window.__update;
const offered = await waitFor(() => (title()?.includes("已可用") ? title() : null));
const bands = document.createElement("div");
bands.style.cssText =
  "position:fixed;inset:0;z-index:49;pointer-events:none;" +
  "background:repeating-linear-gradient(90deg,#000 0 120px,#fff 120px 240px)";
document.body.append(bands);
window.__focusTrail = [];
document.addEventListener("focusin", (event) => {
  const target = event.target;
  const name = target.getAttribute?.("aria-label") || target.textContent?.trim() || target.tagName;
  window.__focusTrail.push({ inside: Boolean(dialog()?.contains(target)), name });
});
await sleep(500);
const panel = dialog().getBoundingClientRect();
const icon = dialog().querySelector(":scope > svg").getBoundingClientRect();
// The top padding, clear of the rounded corners and the close button.
return {
  offered,
  ratio: window.devicePixelRatio,
  viewport: { width: window.innerWidth, height: window.innerHeight },
  bare: {
    x: Math.ceil(panel.left + 24),
    y: Math.ceil(panel.top + 4),
    width: Math.floor(panel.width - 24 - 56),
    height: Math.floor(icon.top - panel.top - 8),
  },
};
//--
const { dialog, title, press } = window.__update;
const result = { focusTrail: [...window.__focusTrail] };
result.pressedDownload = press("下载更新");
result.verified = await waitFor(() => (title() === "更新包已验证" || title() === "无法完成更新" ? title() : null));
result.error = title() === "无法完成更新" ? dialog()?.querySelector("#murla-update-description")?.textContent : null;
result.pressedOpen = press("打开安装包");
result.hidden = Boolean(await waitFor(() => dialog() === null));
location.hash = "#/about";
result.version = (await waitFor(() => document.querySelector("[data-about-version]")))?.textContent ?? null;
result.pressedCheck = press("检查更新");
result.aboutStatus = await waitFor(() => {
  const text = document.querySelector("[data-about-status]")?.textContent ?? "";
  return text.startsWith("正在") ? null : text || null;
});
return result;
