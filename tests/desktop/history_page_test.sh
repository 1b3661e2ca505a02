#!/usr/bin/env bash
# The history page in the real application with its real store: 250 records
# page as 100, 200 and 250, and a record stored natively appears after
# "history-updated". The trigger key is set in the database beforehand so the
# main window opens on the application. End, pressed in the list, scrolls it
# to its end, rows of two lines among those first drawn there. Murla runs on
# the accessibility bus, which is read as a screen reader reads it: the search
# fields of the history and hotwords pages, holding text, are named by their
# own labels alone; each history row's actions are named with their record;
# and on the diagnostics package the screenshot picker, the description and
# a chosen screenshot's 删除 (reached with the keyboard) are named by what
# they are.
set -uo pipefail
probe="$1"
repo="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"

work="$(mktemp -d)"
probe_pid=""
cleanup_all() {
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null
  stop_accessible_desktop
  rm -rf "$work"
}
trap cleanup_all EXIT
start_accessible_desktop "$work" 1600x1000x24 || exit 1
data="$HOME/.local/share/com.murla.desktop"

# First start creates the store; then the trigger key is committed in it.
start_process murla-first "$probe" --probe-out "$work/first.json" --probe-done "$work/first.done" >"$work/first.log" 2>&1
first_pid=$!
wait_for_file "$work/first.json" 1800
touch "$work/first.done"
wait "$first_pid"
if [[ ! -f "$data/murla.db" ]]; then
  fail "no murla.db after the first start"
  cat "$work/first.log"
  exit 1
fi
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1

# What the accessibility bus shows of Murla's windows, kept in $work/NAME.json.
read_bus() { /usr/bin/python3 "$here/lib/accessible_tree.py" murla-desktop-probe >"$work/$1.json"; }
# jq over what the bus showed of the main window's page content.
content() { jq -c "[.. | objects | select(.id == \"murla-main-content\")][0] | $2" "$work/$1.json" 2>/dev/null; }

# The first two steps fill the store and follow one another.
start_probe_steps "$probe" "$here/history_page_steps.js"
after_step 1 true
after_step 2 true
opened="$(list 1 '[.frame, .page]')"
[[ "$opened" == '[true,true]' ]] && pass "history page opened in the application frame" || { fail "history page: $opened"; cat "$work/murla.log"; }
records="$(step 2 .records)"
[[ "$records" == 250 ]] && pass "250 records stored through the native command" || fail "records stored: $records"

after_step 3 import -window root "$work/screen.png"
r() { list 3 "$1"; }
[[ "$(r .first)" == '["当前显示 100 / 250 条",true]' ]] && pass "100 of 250 shown, fewer rows drawn" || fail "first: $(r .first)"
[[ "$(r .second)" == '["当前显示 200 / 250 条",true]' ]] && pass "200 after one press, fewer than 100 rows drawn" || fail "second: $(r .second)"
[[ "$(r .third)" == '["当前显示 250 / 250 条",false]' ]] && pass "250 after two, no more button" || fail "third: $(r .third)"
[[ "$(r .oldest)" == true ]] && pass "the oldest record is drawn at the end of the list" || fail "oldest: $(r .oldest)"
[[ "$(r .beforeEvent)" == false && "$(r .afterEvent)" == true ]] && pass "native record appears after history-updated" ||
  fail "event: before $(r .beforeEvent) after $(r .afterEvent)"
[[ "$(sqlite3 "$data/murla.db" 'SELECT count(*) FROM history_records')" == 251 ]] && pass "251 records in SQLite" || fail "rows in SQLite"

# End, pressed on a row's action, scrolls the list to its end, the oldest
# record in view.
main_window() { search_windows --onlyvisible --name '^Murla$' | head -1; }
press_end() { activate_window "$(main_window)" && xdotool key End; }
after_step 4 press_end
check "the first row's 复制 has the focus" jq_holds '.focused | startswith("复制 ")' "$work/r.4"
after_step 5 true
check "End brought the view to the end of the list, the oldest record in it" \
  same "$(list 5 '[.short, .oldestInView]')" '[0,true]'

# The search field with text in it, and the actions of the rows it leaves.
after_step 6 read_bus history
check "the search for 记录 1 shows 100 of its 111 records" same "$(step 6 .shown)" "当前显示 100 / 111 条"
check "the search field is named 搜索历史关键词 and holds nothing named of the engine's" \
  same "$(content history '[.. | objects | select(.role == "entry") | [.name, [.children[]? | .. | objects | .name | select(. != "")]]]')" \
  '[["搜索历史关键词",[]]]'
actions="$(content history '[.. | objects | select(.role == "push button") | .name | select(test("^(复制|收藏|取消收藏|详情|删除) "))]')"
# Drawn are the rows in view and a few beyond; each of their actions carries
# its record's time and text, so that no two of them share a name.
check "the drawn rows' actions are each named with the action, the record's time and its text" \
  jq_holds 'length >= 32 and all(test("^(复制|收藏|详情|删除) [0-9]{2}:[0-9]{2} 桌面记录 1[0-9]*(，.*)?$"))' <<<"$actions"
check "no two of them share a name" jq_holds 'length == (unique | length)' <<<"$actions"

after_step 7 read_bus hotwords
check "the hotwords search for Ollama leaves its one word" same "$(step 7 .words)" 1
check "the hotwords search field is named 搜索热词 and holds nothing named of the engine's" \
  same "$(content hotwords '[.. | objects | select(.role == "entry" and (.name | test("搜索|Ollama"))) | [.name, [.children[]? | .. | objects | .name | select(. != "")]]]')" \
  '[["搜索热词",[]]]'

# The diagnostics package: its file dialog answered with a screenshot's path.
convert -size 40x30 xc:'#3366cc' "$HOME/shot.png"
chooser() { search_windows --onlyvisible --pid "$probe_pid" | grep -vx "$(main_window)" | head -1; }
choose_screenshot() {
  activate_window "$(main_window)" && xdotool key Return
  wait_until '[[ -n "$(chooser)" ]]' 300 || { fail "the screenshot picker opened no dialog"; return; }
  activate_window "$(chooser)"
  sleep 1
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 20 "$HOME/shot.png"
  sleep 0.5
  xdotool key Return
  wait_until '[[ -z "$(chooser)" ]]' 50 || xdotool key Return
  check "the file dialog took the screenshot and closed" wait_until '[[ -z "$(chooser)" ]]' 100
}
after_step 8 choose_screenshot
check "the diagnostics package took its description, its picker the focus" \
  same "$(list 8 '[.card, .description, .picker]')" '[true,"按下快捷键没有反应","点击上传截图"]'
after_step 9 read_bus diagnostics
check "the chosen screenshot's 删除 takes the keyboard focus" same "$(list 9 '[.thumbnail, .focused]')" '[true,true]'
check "the screenshot picker is one button named 点击上传截图, the file input no control of its own" \
  same "$(content diagnostics '[.. | objects | select(.name | test("点击上传截图|Choose|file"; "i")) | [.role, .name]]')" \
  '[["push button","点击上传截图"]]'
check "the description is named 问题描述, neither its placeholder nor what it holds" \
  same "$(content diagnostics '[.. | objects | select(.role == "entry" and (.name | test("问题描述|按下快捷键"))) | .name]')" '["问题描述"]'
check "the screenshot's 删除 is on the bus, focusable and named with its file" \
  same "$(content diagnostics '[.. | objects | select(.role == "push button" and (.name | startswith("删除"))) | [.name, .focusable]]')" \
  '[["删除 shot.png",true]]'
end_probe_steps

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 60 "$work/murla.log"
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
fi
if [[ -f "$work/screen.png" ]]; then
  mkdir -p "$repo/build/artifacts" 2>/dev/null && cp "$work/screen.png" "$repo/build/artifacts/history-page.png" 2>/dev/null
fi
echo "desktop.history_page: $failures failed checks"
[[ "$failures" == 0 ]]
