// A Chromium window for the insertion tests: Debian's /usr/bin/chromium
// started with no accessibility switch of its own (as a user starts it), on
// a page with a text field and a password field. Prints "ready" once the
// page is loaded, then takes commands on standard input, one a line:
//   where ID   prints "at X Y", the middle of the field "text" or
//              "password" on the screen, for a real click there (a field
//              focused from here alone may leave the keyboard focus in the
//              browser's address bar)
//   values     prints {"text": ..., "password": ...}, what the fields hold
//
//   node browser_target.mjs WEB_DIR
import { createRequire } from "node:module";
import path from "node:path";
import readline from "node:readline";

const [webDir] = process.argv.slice(2);
if (!webDir) {
  console.error("usage: browser_target.mjs WEB_DIR");
  process.exit(2);
}
const { chromium } = createRequire(path.join(webDir, "package.json"))("playwright-core");

const page_html = `<!doctype html><meta charset="utf-8"><title>Sign in</title>
<label>Name <input id="text" type="text"></label>
<label>Password <input id="password" type="password"></label>`;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: false });
const page = await browser.newPage();
// Loaded by navigation, as a site is: a page set into the blank tab would
// leave the keyboard focus in the address bar.
await page.goto(`data:text/html;charset=utf-8,${encodeURIComponent(page_html)}`);
console.log("ready");

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const [command, argument] = line.trim().split(/\s+/);
  if (command === "where") {
    const at = await page.evaluate((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      // The page's top-left corner on the screen: the browser's own frame,
      // tabs and toolbar are above it.
      const top = window.screenY + window.outerHeight - window.innerHeight;
      return [Math.round(window.screenX + box.x + box.width / 2), Math.round(top + box.y + box.height / 2)];
    }, argument);
    console.log(`at ${at[0]} ${at[1]}`);
  } else if (command === "values") {
    const values = await page.evaluate(() => ({
      text: document.getElementById("text").value,
      password: document.getElementById("password").value,
    }));
    console.log(JSON.stringify(values));
  }
}
await browser.close();
