#!/usr/bin/env bash
# The main window's pages in the real WebKitGTK view at the window's default
# size, in the light and then the dark theme (chosen on the appearance tab):
# each page of web/e2e/layout-pages.json is opened as a user reaches it, the
# mouse wheel is turned over its content area with real X input (xdotool
# click 5), and the page itself judges what it then draws with
# web/e2e/layout-measure.js, the readings the browser layout tests take in
# Chromium: the document stays the window's height, the sidebar stays put
# with its footer in view, the content area is the one scroller and shows
# the page's last element, and every glass surface keeps its spacing.
#
#   page_layout_test.sh PROBE MURLA REPO
set -uo pipefail
probe="$1"
murla="$2"
repo="$3"
here="$repo/tests/desktop"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_desktop_test 1600x1000x24 || exit 1

pages="$repo/web/e2e/layout-pages.json"
count="$(jq length "$pages")"

# Enough to fill the pages: 110 dictations (the history shows 100 and
# "加载更多") and thirty text replacement rules.
rules="$(jq -cn '[range(30) | {id: "rule\(.)", from: "代号\(.)", to: "正式名称\(.)", enabled: (. % 3 != 0)}]')"
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 theme '"light"' textReplacements "$rules" ||
  { echo "FAIL: the settings were not written"; exit 1; }

# The steps: the records (two steps), then per theme (the dark one chosen
# first) two steps a page, before and after the wheel. Every step starts with the
# probe's helpers, the measuring script and the page list.
{
  cat "$here/step_helpers.js" "$repo/web/e2e/layout-measure.js"
  echo "const LAYOUT_PAGES = $(jq -c . "$pages");"
} >"$work/step_helpers.js"
steps="$work/layout_steps.js"
{
  cat <<'EOF'
await waitFor(() => document.querySelector("[data-murla-shell]"));
// Stored one by one through the real command; a busy machine may need more
// than one step's time for them, so the next step waits for the rest.
const now = Date.now();
window.__adding = (async () => {
  for (let i = 0; i < 110; i++) {
    const text = "桌面记录 " + i;
    await window.__MURLA__.invoke("history_add", { record: { id: "d" + i, timestamp: now - i * 60000, asrText: text, llmText: text, charCount: text.length } });
  }
})();
return true;
//--
await Promise.race([window.__adding, sleep(25000)]);
return { records: await window.__MURLA__.invoke("history_count", { query: {} }) };
EOF
  for theme in light dark; do
    if [[ "$theme" == dark ]]; then
      cat <<'EOF'
//--
await window.__murlaLayout.open({ hash: "#/settings", ready: "[data-murla-page=\"settings\"]", tab: { role: "button", name: "外观" }, text: "应用主题" });
[...document.querySelectorAll("button[aria-pressed]")].find((b) => b.textContent.startsWith("深色")).click();
return { dark: Boolean(await waitFor(() => document.documentElement.classList.contains("dark"))) };
EOF
    fi
    for ((i = 0; i < count; i++)); do
      cat <<EOF
//--
const entry = LAYOUT_PAGES[$i];
const opened = await window.__murlaLayout.open(entry);
window.__layoutBefore = window.__murlaLayout.frame(entry);
window.__layoutSpacing = window.__murlaLayout.spacing();
// The wheel events that reach the page, so the next step knows when they have all been dealt with.
window.__layoutWheels = 0;
if (!window.__layoutCounting) {
  window.__layoutCounting = true;
  addEventListener("wheel", () => (window.__layoutWheels += 1), { capture: true, passive: true });
}
const scroller = window.__layoutBefore.scroller;
const point = window.__murlaLayout.wheelPoint() || { x: 0, y: 0 };
// A page that scrolls a column of its own has the wheel turned over it next.
const inner = window.__murlaLayout.innerWheelPoint(entry) || { x: -1, y: -1 };
return {
  page: entry.name, opened, viewport: window.__layoutBefore.viewport, x: point.x, y: point.y, ix: inner.x, iy: inner.y,
  overflows: Boolean(scroller && scroller.scrollHeight > scroller.clientHeight + 1),
};
//--
// The wheel has turned: wait until its events have arrived (a busy main
// thread delivers them late) and the content has stopped moving for a second.
let top = -1;
let wheels = -1;
for (let still = 0, i = 0; still < 10 && i < 260; i++) {
  const now = [window.__murlaLayout.scrollTop(LAYOUT_PAGES[$i]), window.__layoutWheels];
  still = now[0] === top && now[1] === wheels && (wheels > 0 || i > 200) ? still + 1 : 0;
  [top, wheels] = now;
  await sleep(100);
}
const after = window.__murlaLayout.frame(LAYOUT_PAGES[$i]);
return {
  page: LAYOUT_PAGES[$i].name, dark: document.documentElement.classList.contains("dark"), scrollTop: top, wheels,
  surfaces: window.__layoutSpacing.length, last: after.last && after.last.what,
  problems: [...window.__murlaLayout.frameProblems(window.__layoutBefore, after), ...window.__murlaLayout.spacingProblems(window.__layoutSpacing)],
};
EOF
    done
  done
} >"$steps"

start_probe_steps "$probe" "$steps"
after_step 1 true
after_step 2 true
check "110 records in the store" test "$(step 2 .records)" = 110
main_window() { search_windows --onlyvisible --name '^Murla$' | head -1; }
check "the main window is on the screen" wait_until '[[ -n "$(main_window)" ]]'
wid="$(main_window)"

# The fields of step N's answer that the checks read, as shell variables of
# the same names (each jq start costs a tenth of a second of CPU, and there
# are sixty answers): read_answer N NAME=JQ-PATH...; a missing answer leaves
# them empty.
read_answer() {
  local n="$1" a filter=""
  shift
  for a; do
    printf -v "${a%%=*}" ''
    filter+="${filter:+, }\"${a%%=*}=\\(${a#*=} | if type == \"string\" then . else tojson end | @sh)\""
  done
  eval "$(jq -r "$filter" "$work/r.$n" 2>/dev/null)"
}
# Turns the wheel over the point that step N named, then over the page's own
# scrolling column when it named one: the web view fills the window below its
# title bar.
wheel_for_step() {
  local x y ix iy vw vh X Y WIDTH HEIGHT
  read_answer "$1" x=.x y=.y ix=.ix iy=.iy vw=.viewport.width vh=.viewport.height opened=.opened overflows=.overflows
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove "$((X + WIDTH - vw + x))" "$((Y + HEIGHT - vh + y))"
  xdotool click --repeat 150 --delay 20 5
  if ((ix >= 0)); then
    xdotool mousemove "$((X + WIDTH - vw + ix))" "$((Y + HEIGHT - vh + iy))"
    xdotool click --repeat 150 --delay 20 5
  fi
}

mapfile -t page_names < <(jq -r '.[].name' "$pages")
mapfile -t page_surfaces < <(jq -r '.[] | if has("surfaces") then .surfaces else true end' "$pages")
n=3
for theme in light dark; do
  if [[ "$theme" == dark ]]; then
    after_step "$n" true
    check "the dark theme is chosen on the appearance tab" test "$(step "$n" .dark)" = true
    n=$((n + 1))
  fi
  for ((i = 0; i < count; i++)); do
    name="${page_names[i]}"
    opened="" overflows=""
    after_step "$n" wheel_for_step "$n"
    check "$theme $name: the page opened" test "$opened" = true
    n=$((n + 1))
    wheels="" scrollTop="" last="" dark="" surfaces="" problems="" clean=""
    after_step "$n" read_answer "$n" wheels=.wheels scrollTop=.scrollTop last=.last dark=.dark surfaces=.surfaces \
      problems='.problems | map("    " + .) | join("\n")' clean='.problems == []'
    echo "  $theme $name: $wheels wheel events, scrolled to $scrollTop, last element $last"
    check "$theme $name: drawn in the $theme theme" test "$dark" = "$([[ $theme == dark ]] && echo true || echo false)"
    check "$theme $name: the frame, the scroller and the spacing hold" test "$clean" = true
    [[ -n "$problems" ]] && echo "$problems"
    [[ "${page_surfaces[i]}" == true ]] && check "$theme $name: its glass surfaces were measured" test "$surfaces" -gt 0
    [[ "$overflows" == true ]] && check "$theme $name: the wheel scrolled the content" test "$scrollTop" -gt 0
    n=$((n + 1))
  done
done
import -window root "$work/screen.png" 2>/dev/null && mkdir -p "$repo/build/artifacts" 2>/dev/null &&
  cp "$work/screen.png" "$repo/build/artifacts/page-layout.png" 2>/dev/null
end_probe_steps

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 60 "$work/murla.log"
fi
echo "desktop.page_layout: $failures failed checks"
[[ "$failures" == 0 ]]
