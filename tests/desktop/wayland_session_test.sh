#!/usr/bin/env bash
# Where Murla finds no X11 display it says so and stores nothing; on a
# Wayland session with XWayland (DISPLAY set, as GNOME sets it) it starts,
# logs where the trigger comes from and that insertion reaches X11
# applications only, and tells the user once in a dialog, not again at the
# next start.
#
#   wayland_session_test.sh MURLA REPO
set -uo pipefail
murla="$1"
repo="$2"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 1280x800x24 || exit 1

# No display at all.
run_process murla env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE "$murla" >"$work/no-display.log" 2>&1
check "without a display Murla ends with status 1" test $? -eq 1
check "it says why" grep -q "Murla runs on X11 and cannot open the display (DISPLAY is not set)" "$work/no-display.log"
check "it stored nothing" test ! -e "$data/murla.db"

notice_title='^Murla 在 Wayland 会话中运行$'
notice_shown() { [[ -n "$(search_windows --onlyvisible --name "$notice_title")" ]]; }
# start_on_wayland LOG: Murla as a Wayland session starts it, on XWayland.
start_on_wayland() {
  WAYLAND_DISPLAY=wayland-murla-test XDG_SESSION_TYPE=wayland start_process murla "$murla" >"$1" 2>&1
  murla_pid=$!
  probe_pid=$murla_pid
}
stop_murla() {
  kill -TERM "$murla_pid"
  wait "$murla_pid"
  check "Murla quits with status 0 ($1)" test $? -eq 0
  probe_pid=""
}
wayland_line="Wayland session: Murla runs on XWayland; the trigger comes from the desktop's GlobalShortcuts portal or a shortcut running \`murla --toggle\` (else only while an X11 application has the focus); text insertion reaches X11 applications and the native ones on the accessibility bus"

start_on_wayland "$work/first.log"
check "the first start on Wayland tells the user in a dialog" wait_until notice_shown 400
check "it logs what works there" grep -qF "$wayland_line" "$work/first.log"
check "it remembers that it told" test -f "$data/wayland-notice-shown"
import -window root "$work/wayland-notice.png" 2>/dev/null
stop_murla "first start"

start_on_wayland "$work/second.log"
check "the second start comes up" wait_until 'grep -q "tray:" "$work/second.log"' 400
sleep 2
check "the second start logs the limit again" grep -qF "$wayland_line" "$work/second.log"
check "the second start shows no dialog" test -z "$(search_windows --onlyvisible --name "$notice_title")"
stop_murla "second start"

mkdir -p "$repo/build/artifacts" 2>/dev/null
cp "$work/wayland-notice.png" "$repo/build/artifacts/wayland-notice.png" 2>/dev/null
echo "desktop.wayland_session: $failures failed checks"
[[ "$failures" == 0 ]]
