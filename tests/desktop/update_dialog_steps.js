// The update dialog in Murla's main window: with the automatic check on, the
// dialog offers the server's new version; downloading it shows the verified
// state, opening it hands the image to the desktop and hides the dialog. Then
// the About page shows the version and finds the same update by itself.
const dialog = () => document.querySelector('[role="dialog"][aria-labelledby="murla-update-title"]');
const title = () => dialog()?.querySelector("#murla-update-title")?.textContent ?? null;
const press = (text) => {
  const found = [...(dialog() ?? document).querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  found?.click();
  return Boolean(found);
};
const result = {};
result.offered = await waitFor(() => (title()?.includes("已可用") ? title() : null));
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
