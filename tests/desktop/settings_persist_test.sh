#!/usr/bin/env bash
# Murla under Xvfb, started twice on one private HOME: a setting written from
# the main window's page is in SQLite and read back after the restart; start
# at login writes and removes the XDG autostart entry; the page's microphone
# permission query reports granted.
set -uo pipefail
probe="$1"
repo="$2"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1600x1000x24 || exit 1

work="$(mktemp -d)"
probe_pid=""
cleanup_all() {
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup_all EXIT
use_private_home "$work"
entry="$HOME/.config/autostart/Murla.desktop"

# Runs one copy of Murla with the given steps until its last step answered.
run_steps() {
  local name="$1" steps="$2"
  start_process murla "$probe" --probe-out "$work/$name" --probe-done "$work/$name.done" --probe-steps "$steps" \
    >>"$work/murla.log" 2>&1
  probe_pid=$!
  wait_for_file "$work/$name.1" || fail "$name: no answer"
  touch "$work/$name.done.1"
  wait_for_file "$work/$name" || fail "$name: the steps did not finish"
  touch "$work/$name.done"
  wait "$probe_pid"
  check "$name: murla exited 0" test $? -eq 0
  probe_pid=""
}

run_steps first "$repo/tests/desktop/settings_write_steps.js"
field() { jq -c "$2" "$work/$1.1"; }
check "the write was answered" test "$(field first .wrote)" = '{"value":null}'
check "start at login turned on" test "$(field first .launch)/$(field first .launchNow)" = '{"value":null}/{"value":true}'
check "the microphone query reports granted" test "$(field first .microphone)" = '"granted"'
check "the autostart entry starts this executable minimised" grep -q '^Exec=".*" "--minimized"$' "$entry"
check "the setting is in SQLite" \
  test "$(sqlite3 "$data/murla.db" "SELECT value_json FROM app_settings WHERE key = 'overlayWidth'")" = '"long"'

run_steps second "$repo/tests/desktop/settings_read_steps.js"
check "the restarted copy reads the setting" test "$(field second .overlayWidth)" = '"long"'
check "and start at login is still on" test "$(field second .launch)" = true
check "turning it off removes the entry" test "$(field second .launchAfterOff)" = false
check "no autostart entry is left" test ! -e "$entry"

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; cat "$work/murla.log"
  for f in "$work"/first* "$work"/second*; do echo "--- $f"; cat "$f"; done
  echo "--- autostart entry"; cat "$entry" 2>/dev/null
fi
echo "desktop.settings_persist: $failures failed checks"
[[ "$failures" == 0 ]]
