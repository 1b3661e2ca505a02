#!/usr/bin/env bash
# The history page in the real application with its real store: 250 records
# page as 100, 200 and 250, and a record stored natively appears after
# "history-updated". The trigger key is set in the database beforehand so the
# main window opens on the application.
set -uo pipefail
probe="$1"
repo="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_virtual_display 1600x1000x24 || exit 1

work="$(mktemp -d)"
cleanup_all() { stop_virtual_display; rm -rf "$work"; }
trap cleanup_all EXIT

export HOME="$work/home"
unset XDG_DATA_HOME XDG_RUNTIME_DIR
mkdir -p "$HOME"
data="$HOME/.local/share/com.murla.desktop"

run_probe() { # result-file extra-args...
  local result="$1"
  shift
  rm -f "$work/done"
  start_process murla "$probe" --probe-out "$result" --probe-done "$work/done" "$@" >>"$work/probe.log" 2>&1
  local pid=$!
  for ((i = 0; i < 1800; i++)); do [[ -f "$result" ]] && break; pause_tenth; done
  [[ -f "$result" ]] && import -window root "$work/screen.png" 2>/dev/null
  touch "$work/done"
  wait "$pid"
}

# First start creates the store; then the trigger key is committed in it.
run_probe "$work/first.json"
if [[ ! -f "$data/murla.db" ]]; then
  fail "no murla.db after the first start"
  cat "$work/probe.log"
  exit 1
fi
sqlite3 "$data/murla.db" "INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES
  ('voiceTriggerKey', '\"F13\"', 0), ('voiceTriggerSetupVersion', '1', 0);"

# The three steps follow one another without waiting for this script.
touch "$work/done.1" "$work/done.2"
run_probe "$work/result.json" --probe-steps "$here/history_page_steps.js"
r() { jq -c "$1" "$work/result.json.3" 2>/dev/null; }
opened="$(jq -c '[.frame, .page]' "$work/result.json.1" 2>/dev/null)"
[[ "$opened" == '[true,true]' ]] && pass "history page opened in the application frame" || { fail "history page: $opened"; cat "$work/probe.log"; }
records="$(jq -c .records "$work/result.json.2" 2>/dev/null)"
[[ "$records" == 250 ]] && pass "250 records stored through the native command" || fail "records stored: $records"
[[ "$(r .first)" == '["当前显示 100 / 250 条",true]' ]] && pass "100 of 250 shown, fewer rows drawn" || fail "first: $(r .first)"
[[ "$(r .second)" == '["当前显示 200 / 250 条",true]' ]] && pass "200 after one press, fewer than 100 rows drawn" || fail "second: $(r .second)"
[[ "$(r .third)" == '["当前显示 250 / 250 条",false]' ]] && pass "250 after two, no more button" || fail "third: $(r .third)"
[[ "$(r .oldest)" == true ]] && pass "the oldest record is drawn at the end of the list" || fail "oldest: $(r .oldest)"
[[ "$(r .beforeEvent)" == false && "$(r .afterEvent)" == true ]] && pass "native record appears after history-updated" ||
  fail "event: before $(r .beforeEvent) after $(r .afterEvent)"
[[ "$(sqlite3 "$data/murla.db" 'SELECT count(*) FROM history_records')" == 251 ]] && pass "251 records in SQLite" || fail "rows in SQLite"

if [[ -f "$work/screen.png" ]]; then
  mkdir -p "$repo/build/artifacts" 2>/dev/null && cp "$work/screen.png" "$repo/build/artifacts/history-page.png" 2>/dev/null
fi
echo "desktop.history_page: $failures failed checks"
[[ "$failures" == 0 ]]
