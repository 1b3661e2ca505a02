#!/usr/bin/env bash
# The overlay window's real geometry, read with xwininfo, is exactly the
# computed placement in every state and after every change, under Xvfb with
# openbox: the waiting pill of a short overlay (base width 200: 248x104), the
# caption (568x192), the fallback card (568x272), the caption again and the
# final caption, the final pill, and the pill again after a hide, each
# centred 48 points above the bottom of the primary monitor. Then the calls
# of a dictation one after another as the voice runtime makes them: the
# final caption, which comes right after the insertion hid the overlay, is
# where the caption was, and so is the next dictation's pill. Murla starts
# minimised and the probe's steps drive the overlay commands. A program of
# our own lies below: once the overlay is hidden it shows there again at
# once, though no compositing manager runs.
# The screen is 2560x800, two RandR monitors of 1280x800 side by side, the
# right one primary: the overlay is always there, also once the program
# with the focus has moved to the left one.
#
#   overlay_geometry_test.sh PROBE TEXT-TARGET REPO RANDR-MONITORS
set -uo pipefail
probe="$1"
target="$2"
repo="$3"
monitors="$4"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 2560x800x24 || exit 1
unset GTK_MODULES
export NO_AT_BRIDGE=1

# The monitors, held while a FIFO is open.
mkfifo "$work/monitors.in"
exec {monitors_fd}<>"$work/monitors.in"
start_process monitors bash -c 'exec "$@" <"$0"' "$work/monitors.in" \
  "$monitors" "right:1280x800+1280+0:primary" "left:1280x800+0+0" >"$work/monitors.out" 2>&1 {monitors_fd}>&-
monitors_pid=$!
check "the right monitor is the primary one" \
  wait_until 'grep -q set "$work/monitors.out" && xrandr --listmonitors | grep -q "\*right 1280/[0-9]*x800/[0-9]*+1280+0"'
# X,Y on the primary monitor, in the screen's coordinates.
on_primary() { echo "$((1280 + ${1%,*})),${1#*,}"; }

# The colour of one screen pixel, "#RRGGBB".
pixel() {
  import -window root "$work/screen.png" 2>/dev/null
  convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1
}
target_pid=""
"$target" --plain >"$work/target.out" 2>"$work/target.err" &
target_pid=$!
check "a program lies where the overlay appears" wait_until 'grep -q ready "$work/target.out"'
target_window="$(search_windows --onlyvisible --pid "$target_pid" | head -1)"
xdotool windowmove --sync "$target_window" "$((1280 + 400))" 630
sleep 0.5
# shellcheck disable=SC2034  # below and beside are read in a wait_until condition
below="$(pixel "$((1280 + 600))" 700)"
# shellcheck disable=SC2034  # read in the same condition
beside="$(pixel "$((1280 + 420))" 700)"

start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$repo/tests/desktop/overlay_geometry_steps.js" \
  --minimized >"$work/murla.log" 2>&1
probe_pid=$!

# Waits until the mapped overlay has the geometry ("X,Y WxH", X,Y on the
# primary monitor), then checks it.
overlay_is() {
  local what="$1" expected
  expected="$(on_primary "${2% *}") ${2#* } depth 24"
  wait_until '[[ -n "$(overlay_window)" && "$(geometry "$(overlay_window)")" == "$expected" ]]' 50
  local overlay
  overlay="$(overlay_window)"
  check "$what" same "$([[ -n "$overlay" ]] && geometry "$overlay")" "$expected"
}
page_started() {
  check "the overlay page started its voice runtime" overlay_runtime_started
}
after_step 1 page_started
after_step 2 overlay_is "the waiting pill of a short overlay" "516,648 248x104"
after_step 3 overlay_is "the caption" "356,560 568x192"
after_step 4 overlay_is "the fallback card" "356,480 568x272"
after_step 5 overlay_is "the caption after the card" "356,560 568x192"
after_step 6 overlay_is "the final caption" "356,560 568x192"
after_step 7 overlay_is "the final pill" "516,648 248x104"
hidden() {
  check "hiding unmaps the overlay" wait_until '[[ -z "$(overlay_window)" ]]'
  # Without a compositing manager nothing keeps what the overlay covered:
  # the program below must draw it again.
  check "the program below shows again where the overlay was" \
    wait_until '[[ "$(pixel 1880 700)" == "$below" && "$(pixel 1700 700)" == "$beside" ]]' 20
}
after_step 8 hidden
after_step 9 overlay_is "the waiting pill after a hide" "516,648 248x104"
check "each step's state was taken" same "$(jq -c '.state' "$work/r.9")" '"waiting"'
after_step 10 overlay_is "the fallback card over the pill" "356,480 568x272"
after_step 11 hidden
after_step 12 overlay_is "a dictation's thinking caption" "356,560 568x192"
check "the program below was captured as the target" same "$(step 12 .applicationId)" MurlaPlainTarget
after_step 13 overlay_is "the final caption after the insertion, where the caption was" "356,560 568x192"
check "the insertion was posted" same "$(step 13 .ok)" true
after_step 14 overlay_is "the next dictation's waiting pill" "516,648 248x104"
to_the_left() {
  check "hiding unmaps the overlay" wait_until '[[ -z "$(overlay_window)" ]]'
  xdotool windowmove --sync "$target_window" 400 300
  activate_window "$target_window"
  local at
  at="$(geometry "$target_window")"
  check "the program with the focus is on the left monitor" test "${at%%,*}" -lt 1280
  check "and has the focus" same "$(active_window)" "$(printf '0x%x' "$target_window")"
}
after_step 15 to_the_left
after_step 16 overlay_is "the pill on the primary monitor all the same" "516,648 248x104"

end_probe_steps
kill "$target_pid" 2>/dev/null
exec {monitors_fd}>&-
wait "$monitors_pid"
check "the monitors were held to the end" test $? -eq 0
if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; tail -n 60 "$work/murla.log"
  echo "--- diagnostic log"; diag_log | grep overlay-diag | tail -n 40
fi
echo "desktop.overlay_geometry: $failures failed checks"
[[ "$failures" == 0 ]]
