#!/usr/bin/env bash
# Murla under Xvfb with a temporary HOME: the main window shows the embedded
# index page, the store is created with its eight migrations, the page's
# content-security policy lets plain HTTP reach loopback only, and a second
# launch hands over to the first and exits. Where WebKit's sandbox cannot
# run, Murla says why and its window shows the page all the same. Then,
# with the trigger key set, the overview reads its totals again when the
# window, hidden by its close button, is shown again by a second launch.
set -uo pipefail
probe="$1"
murla="$2"
repo="$3"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1600x1000x24 || exit 1

work="$(mktemp -d)"
cleanup_all() { stop_virtual_display; rm -rf "$work"; }
trap cleanup_all EXIT

export HOME="$work/home"
unset XDG_DATA_HOME XDG_RUNTIME_DIR
mkdir -p "$HOME"
data="$HOME/.local/share/com.murla.desktop"

start_process murla "$probe" --probe-out "$work/result.json" --probe-done "$work/done" >"$work/probe.log" 2>&1
probe_pid=$!
for ((i = 0; i < 600; i++)); do [[ -f "$work/result.json" ]] && break; pause_tenth; done
if [[ ! -f "$work/result.json" ]]; then
  fail "the probe wrote no result"
  cat "$work/probe.log"
  kill "$probe_pid" 2>/dev/null
  exit 1
fi
sleep 0.5
import -window root "$work/screen.png" 2>/dev/null || fail "no screenshot"

# A second launch while the first runs: it logs the start lines and the
# hand-over, and exits 0.
run_process murla-second "$murla" >"$work/second.log" 2>&1
second_status=$?
touch "$work/done"
wait "$probe_pid"
probe_status=$?

page() { jq -r "$1" "$work/result.json"; }
[[ "$probe_status" == 0 ]] && pass "murla exited 0 after quit" || { fail "murla exited $probe_status"; cat "$work/probe.log"; }
[[ "$(page .page.title)" == "Murla" ]] && pass "main window shows index.html" || fail "title: $(page .page.title)"
[[ "$(page .page.url)" == murla://localhost/* ]] && pass "served at the app origin" || fail "url: $(page .page.url)"
[[ "$(page .page.bridge)" == "object" && "$(page .page.windowLabel)" == "main" ]] && pass "script interface injected" || fail "bridge: $(page .page.bridge)"
[[ "$(page ".page.rootChildren // 0")" -ge 1 ]] && pass "the page rendered into #root" || fail "root is empty"
[[ "$(page .page.loopback)" == "ok:ok" ]] && pass "fetch to 127.0.0.1 allowed" || fail "loopback fetch: $(page .page.loopback)"
[[ "$(page .page.otherHost)" == error:* ]] && pass "fetch to another plain-HTTP host failed" || fail "other host: $(page .page.otherHost)"
page '.page.violations[]' | grep -q '127.0.0.2' && pass "the policy blocked it" || fail "no policy violation for 127.0.0.2: $(page .page.violations)"
[[ "$(page .loopbackRequests)" == 1 ]] && pass "exactly one request reached the loopback server (no navigation, no popup)" || fail "loopback requests: $(page .loopbackRequests)"
[[ "$(page .popup)" == refused ]] && pass "a new window to another origin refused" || fail "popup: $(page .popup)"
[[ "$(page .afterNavigation)" == murla://localhost/* ]] && pass "navigation to another origin refused" || fail "after navigation: $(page .afterNavigation)"
[[ "$(page .page.version.value)" == "0.0.77" ]] && pass "framework command answered" || fail "version: $(page .page.version)"
[[ "$(page .page.setTitle.rejected)" == "plugin:window|set_title not allowed" ]] && pass "ungranted framework command refused" || fail "set_title: $(page .page.setTitle)"
[[ "$(page .page.unknown.rejected)" == "Command no_such_command not found" ]] && pass "unknown command rejected with its text" || fail "unknown: $(page .page.unknown)"

if [[ -f "$data/murla.db" ]]; then
  versions="$(sqlite3 "$data/murla.db" 'SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)')"
  [[ "$versions" == "1,2,3,4,5,6,7,8" ]] && pass "murla.db migrated to 8" || fail "migrations: $versions"
  [[ "$(stat -c %a "$data")" == 700 && "$(stat -c %a "$data/murla.db")" == 600 ]] && pass "private folder and file" || fail "modes $(stat -c %a "$data") $(stat -c %a "$data/murla.db")"
else
  fail "no murla.db in $data"
fi

[[ "$second_status" == 0 ]] && pass "second launch exited 0" || fail "second launch exited $second_status"
grep -q "Murla starting, version=0.0.77" "$work/second.log" && grep -q "Data directory: \"$data\"" "$work/second.log" &&
  grep -q "Existing Murla instance activated; secondary launch exiting" "$work/second.log" &&
  pass "second launch logged its three lines" || { fail "second launch log"; cat "$work/second.log"; }

# Without the sandbox's programs: in a mount namespace of its own, a
# stand-in takes the place of one of them for a launch.
if [[ "$(id -u)" == 0 ]]; then
  printf '#!/bin/sh\necho "bwrap: No permissions to create new namespace" >&2\nexit 1\n' >"$work/no-namespaces"
  chmod 755 "$work/no-namespaces"
  : >"$work/not-a-program"
  while read -r name program stand_in reason; do
    start_process "murla-$name" unshare --mount -- bash -c 'mount --bind "$1" "$2" && exec "${@:3}"' _ \
      "$work/$stand_in" "$program" "$probe" --probe-out "$work/$name.json" --probe-done "$work/$name.done" \
      >"$work/$name.log" 2>&1
    without_pid=$!
    for ((i = 0; i < 600; i++)); do [[ -f "$work/$name.json" ]] && break; kill -0 "$without_pid" 2>/dev/null || break; pause_tenth; done
    touch "$work/$name.done"
    wait "$without_pid"
    check "$name: the page rendered without the sandbox" \
      test "$(jq -r '.page.rootChildren // 0' "$work/$name.json" 2>/dev/null)" -ge 1
    check "$name: Murla says why the sandbox is off" \
      grep -qF "The web processes run without WebKit's sandbox: $reason" "$work/$name.log"
  done <<CASES
no-namespaces /usr/bin/bwrap no-namespaces /usr/bin/bwrap cannot make its namespaces here: bwrap: No permissions to create new namespace
no-dbus-proxy /usr/bin/xdg-dbus-proxy not-a-program /usr/bin/xdg-dbus-proxy is not installed (package xdg-dbus-proxy)
CASES
fi

if [[ -f "$work/screen.png" ]]; then
  colours="$(convert "$work/screen.png" -format %k info:)"
  [[ "$colours" -gt 16 ]] && pass "screenshot is not blank ($colours colours)" || fail "screenshot has $colours colours"
  mkdir -p "$repo/build/artifacts" 2>/dev/null && cp "$work/screen.png" "$repo/build/artifacts/main-window.png" 2>/dev/null
fi

# The overview shown again.
sqlite3 "$data/murla.db" "INSERT OR REPLACE INTO app_settings (key, value_json, updated_at) VALUES
  ('voiceTriggerKey', '\"F13\"', 0), ('voiceTriggerSetupVersion', '1', 0);"
cp "$repo/tests/desktop/step_helpers.js" "$work/"
cp "$repo/tests/desktop/overview_shown_again_steps.js" "$work/steps.js"
start_probe_steps "$probe" "$work/steps.js"
main_window() { search_windows --onlyvisible --name '^Murla$' | head -1; }
hide_and_launch_again() {
  check "the main window is on the screen" wait_until '[[ -n "$(main_window)" ]]'
  wmctrl -c Murla
  check "its close button hides it" wait_until '[[ -z "$(main_window)" ]]'
  run_process murla-again "$murla" >"$work/again.log" 2>&1
  check "a second launch shows it again" wait_until '[[ -n "$(main_window)" ]]'
}
after_step 1 hide_and_launch_again
check "the overview showed no characters, and still none while it stayed shown" \
  same "$(step 1 .before)/$(step 1 .stillShown)" "口述字数0字/口述字数0字"
after_step 2 true
check "shown again, the overview reads the new total" same "$(step 2 .after)" "口述字数1.2千字"
end_probe_steps

if [[ "$failures" != 0 ]]; then
  echo "--- probe log"
  cat "$work/probe.log"
  [[ -f "$work/murla.log" ]] && tail -n 40 "$work/murla.log"
  for log in "$work"/no-*.log; do
    [[ -f "$log" ]] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }
  done
fi
echo "desktop.main_window: $failures failed checks"
[[ "$failures" == 0 ]]
