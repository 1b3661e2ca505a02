#!/usr/bin/env bash
# The tray follows the panels: with only an XEmbed tray (trayer) Murla's
# icon docks there; when a StatusNotifier host appears later (a watcher on
# the session bus, tests/desktop/lib/sni_watcher.py) the item registers with
# it, its icon read from under $XDG_RUNTIME_DIR, and the XEmbed icon goes;
# when the host goes away the icon docks in the XEmbed tray again.
#
#   tray_host_test.sh MURLA REPO
set -uo pipefail
murla="$1"
repo="$2"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_desktop_test 1280x800x24 || exit 1
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
tray_pid=""
watcher_pid=""
trap '[[ -n "$watcher_pid" ]] && kill "$watcher_pid" 2>/dev/null; [[ -n "$tray_pid" ]] && kill "$tray_pid" 2>/dev/null; _end_desktop_test' EXIT

start_process trayer trayer --edge top --align right --widthtype request --height 32 --expand false \
  --transparent false --SetDockType true >/dev/null 2>&1
tray_pid=$!
start_process murla "$murla" --minimized >"$work/murla.log" 2>&1
probe_pid=$!
tray_icon() { search_windows --classname '^main-tray$' | head -1; }
check "with only an XEmbed tray the icon docks there" wait_until '[[ -n "$(tray_icon)" ]]' 300

# A panel with a StatusNotifier host starts after Murla.
start_process sni-watcher /usr/bin/python3 "$here/lib/sni_watcher.py" "$work/items" >"$work/watcher.out" 2>&1
watcher_pid=$!
check "the watcher owns its name" wait_until 'grep -q ready "$work/watcher.out"' 100
check "the tray registers its item with the host that came later" wait_until '[[ -s "$work/items" ]]' 300
read -r item_bus item_path <"$work/items"
property() {
  gdbus call --session --dest "$item_bus" --object-path "$item_path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>/dev/null
}
check "the item's icon is read from under \$XDG_RUNTIME_DIR" grep -qF "'$XDG_RUNTIME_DIR/murla-tray-" <<<"$(property IconThemePath)"
check "the item's title is the tooltip" grep -qF "Murla - 尚未设置语音触发键" <<<"$(property Title)"
check "the XEmbed icon goes" wait_until '[[ -z "$(tray_icon)" ]]' 150
check "the switch is logged" grep -q "tray: shown by the panel's StatusNotifier host" "$work/murla.log"

# The panel goes away again.
kill "$watcher_pid"
wait "$watcher_pid" 2>/dev/null
watcher_pid=""
check "without the host the icon docks in the XEmbed tray again" wait_until '[[ -n "$(tray_icon)" ]]' 300
check "that switch is logged too" wait_until \
  '[[ $(grep -c "tray: no StatusNotifier host, shown as an XEmbed tray icon" "$work/murla.log") -ge 2 ]]' 50

kill -TERM "$probe_pid"
wait "$probe_pid"
check "Murla quits with status 0" test $? -eq 0
probe_pid=""
if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 30 "$work/murla.log"
  echo "--- watcher"
  cat "$work/watcher.out" "$work/items" 2>/dev/null
fi
echo "desktop.tray_host: $failures failed checks"
[[ "$failures" == 0 ]]
