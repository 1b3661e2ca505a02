#!/usr/bin/env bash
# The context detector on a real desktop: Xvfb with openbox inside a private
# D-Bus session with the accessibility bus. A GTK program of our own takes
# the focus and the detector reports its process, executable, application id
# and an editable focused element read over the accessibility bus; its
# password entry reports a secure text field; a program without a GTK
# application id is named by its WM_CLASS; Murla's own window carries the id
# "com.murla.desktop"; the permission checks follow what the X server and
# the accessibility bus offer; and with no window manager (nothing names an
# active window) the application is the one the keyboard focus is in, or
# the one under the pointer when the focus is on the root window.
set -uo pipefail
probe="$1"
target="$2"
murla="$3"
repo="$4"
source "$repo/tests/desktop/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$repo/tests/desktop/checks.sh"

work="$(mktemp -d)"
cleanup_all() {
  [[ -n "${target_pid:-}" ]] && kill "$target_pid" 2>/dev/null
  [[ -n "${murla_pid:-}" ]] && kill "$murla_pid" 2>/dev/null
  stop_accessible_desktop
  rm -rf "$work"
}
start_accessible_desktop "$work" || exit 1
trap cleanup_all EXIT

# Captures until the jq condition holds (at most about 10 s); the last
# capture is left in $work/capture.json.
capture_until() {
  local i
  for i in $(seq 50); do
    run_process context-probe "$probe" capture >"$work/capture.json" 2>>"$work/probe.log"
    jq -e "$1" "$work/capture.json" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "last capture: $(cat "$work/capture.json")"
  return 1
}
field() { jq -r "$1" "$work/capture.json"; }

stop_target() {
  kill "$target_pid" 2>/dev/null
  wait "$target_pid" 2>/dev/null
  target_pid=
}

# A text entry in a GTK application.
check "the text target takes the focus" start_text_target --text-file "$work/text"
check "the detector finds the text target's focused entry" \
  capture_until ".processId == $target_pid and .focusedElementRole != \"unknown\""
check "its process id" test "$(field .processId)" = "$target_pid"
check "its application id from _GTK_APPLICATION_ID" test "$(field .applicationId)" = "org.murla.TextTarget"
check "its executable" test "$(field .applicationPath)" = "$(readlink -f "$target")"
check "its name from WM_CLASS" test "$(field .applicationName)" = "Murla-text-target"
check "the window title is the name" test "$(field .windowTitle)" = "$(field .applicationName)"
check "an editable text element with a caret" test "$(field '[.focusedElementRole, .hasCaret, .isKeyboardFocusable, .isEnabled, .isReadOnly] | @text')" = '["AXTextArea",true,true,true,false]'
check "the reason is kept" test "$(field .reason)" = "probe"
stop_target

# A password entry.
check "the password target takes the focus" start_text_target --password --app-id org.murla.PasswordTarget
check "a password entry is a secure text field" \
  capture_until ".processId == $target_pid and .focusedElementRole == \"AXSecureTextField\""
stop_target

# A program without a GTK application id.
check "the plain target takes the focus" start_text_target --plain
check "a plain program is named by its WM_CLASS class" \
  capture_until ".processId == $target_pid and .applicationId == \"MurlaPlainTarget\""
check "with an editable entry" test "$(field .focusedElementRole)" = "AXTextArea"
stop_target

# Murla's own window.
start_process murla "$murla" >"$work/murla.log" 2>&1
murla_pid=$!
murla_window() { search_windows --onlyvisible --classname '^murla$' | head -1; }
for ((i = 0; i < 300; i++)); do [[ -n "$(murla_window)" ]] && break; pause_tenth; done
window="$(murla_window)"
if [[ -n "$window" ]]; then
  check "Murla's window class is its application id" bash -c "xprop -id $window WM_CLASS | grep -q '\"com.murla.desktop\"'"
  activate_window "$window"
  check "Murla frontmost is reported as itself" capture_until ".processId == $murla_pid and .applicationId == \"com.murla.desktop\""
  check "and its own element is never examined" test "$(field '[.focusedElementRole, .isReadOnly] | @text')" = '["unknown",null]'
  check "the observer is started at setup" grep -q "macOS application context observer ready" "$work/murla.log"
else
  fail "Murla's main window did not show: $(tail -5 "$work/murla.log")"
fi
kill "$murla_pid" 2>/dev/null
wait "$murla_pid" 2>/dev/null
murla_pid=

# Permissions.
check "XTEST, XInput2 and the accessibility bus are all granted" \
  test "$(run_process context-probe "$probe" permissions)" = '{"postEvent":true,"listenEvent":true,"axTrusted":true}'
check "without a session bus accessibility is not granted" \
  test "$(run_process context-probe env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/none" "$probe" permissions)" = '{"postEvent":true,"listenEvent":true,"axTrusted":false}'
check "without an X server nothing can be posted or listened to" \
  test "$(run_process context-probe env -u DISPLAY "$probe" permissions | jq -c '[.postEvent, .listenEvent]')" = '[false,false]'

# No window manager. Openbox leaves its last _NET_ACTIVE_WINDOW on the root
# when it ends, the name of Murla's window, destroyed since (the id may
# already be another client's); with the property removed nothing names an
# active window. Either way the keys go to the focus window, or with the
# focus on the root window to the window under the pointer.
stop_window_manager
named_active() { xprop -root _NET_ACTIVE_WINDOW | awk '/window id/ {print $NF}'; }
named_window_destroyed() { [[ -n "$(named_active)" ]] && ! xwininfo -id "$(named_active)" >/dev/null 2>&1; }
check "the ended window manager left a destroyed window named active" named_window_destroyed
check "the plain target focuses itself without one" start_text_target --plain
target_window="$(search_windows --onlyvisible --pid "$target_pid" | head -1)"
root_window="$(xwininfo -root | awk '/Window id/ {print $4}')"
frontmost_is_target=".processId == $target_pid and .applicationId == \"MurlaPlainTarget\" and .windowId == ${target_window:-0}"
# name | _NET_ACTIVE_WINDOW | where the focus goes | where the pointer goes | the frontmost application
while IFS='|' read -r name active focus pointer frontmost; do
  [[ -n "$name" ]] || continue
  [[ "$active" == removed ]] && xprop -root -remove _NET_ACTIVE_WINDOW
  case "$focus" in
    target) xdotool windowfocus --sync "$target_window" ;;
    root) xdotool windowfocus "$root_window" ;;
  esac
  case "$pointer" in
    target) xdotool mousemove --sync --window "$target_window" 20 20 ;;
    elsewhere) xdotool mousemove --sync 1200 700 ;;
  esac
  case "$frontmost" in
    target) check "$name: the target is frontmost, with its entry" \
      capture_until "$frontmost_is_target and .focusedElementRole == \"AXTextArea\"" ;;
    nothing) check "$name: nothing is frontmost" \
      capture_until '.processId == 0 and .applicationId == "" and .windowId == 0' ;;
  esac
done <<'CASES'
a destroyed window named active, the focus in the target|left|target|elsewhere|target
nothing named active, the focus in the target|removed|target|elsewhere|target
the focus on the root window, the pointer over the target|removed|root|target|target
the focus on the root window, the pointer over no window|removed|root|elsewhere|nothing
CASES
check "the log says the frontmost application came from the keyboard focus" grep -q \
  'no window manager names an active window that exists (_NET_ACTIVE_WINDOW): the frontmost application is taken from the keyboard focus' \
  "$work/probe.log"
run_process context-probe "$probe" capture 4 >/dev/null 2>"$work/four.log"
check "why nothing is frontmost is logged once for four captures" same \
  "$(grep -c 'no frontmost application: .* the keyboard focus is on the root window and the pointer over no application' "$work/four.log")" 1
stop_target

if ((failures)); then
  echo "probe log:"; cat "$work/probe.log"
  exit 1
fi
echo "all context checks passed"
