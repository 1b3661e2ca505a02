#!/usr/bin/env bash
# The overlay window and the trigger's delivery for real under Xvfb with
# openbox, looked at from outside. A GTK text target of our own has the
# focus and lies below where the overlay appears. Murla starts minimised,
# F13 (keycode 191) is tested and committed; the overlay is prepared but not
# mapped. Shown in its waiting state it sits on the primary display
# (1280x800: 408x104 at 436,648), kept above, out of the task bar and pager,
# without taking the focus, clicks passing through to the target, and drawn
# opaque in the overlay's colour since no compositing manager runs; while
# listening it takes the pointer; hidden it is unmapped. A tap of the
# committed key then reaches the overlay page as "ptt-toggle" and its voice
# runtime reveals the overlay. While no toggle waits, the page's trigger poll
# every 120 ms is answered in its own web process and never reaches Murla;
# the poll that finds the tap's toggle does. Then, with a compositing
# manager, the overlay is see-through: the target shows through it unchanged.
set -uo pipefail
probe="$1"
inject="$2"
target="$3"
repo="$4"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1280x800x24 || exit 1

work="$(mktemp -d)"
# What this test started, ended when it exits.
started=()
cleanup_all() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup_all EXIT
use_private_home "$work"
# No accessibility bus is needed here.
unset GTK_MODULES
export NO_AT_BRIDGE=1

overlay_hidden() { [[ -z "$(overlay_window)" ]]; }
as_hex() { printf '0x%x' "$1"; }
# The colour of one screen pixel, "#RRGGBB".
pixel() {
  import -window root "$work/screen.png" 2>/dev/null
  convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1
}
clicks() { grep -c '^button' "$work/target.out"; }

# The target: focused, placed where the overlay will be.
start_process text-target "$target" --plain >"$work/target.out" 2>"$work/target.err"
started+=($!)
check "the text target takes the focus" wait_until 'grep -q ready "$work/target.out"'
target_window="$(search_windows --onlyvisible --class '^MurlaPlainTarget$' | head -1)"
timeout 10 xdotool windowmove --sync "$target_window" 400 630 || echo "  waited 10 s for the target window to move"
sleep 0.3

# The command bridge logs every command it runs at debug level.
MURLA_LOG="info,murla::command_bridge=debug" start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" \
  --probe-steps "$repo/tests/desktop/overlay_steps.js" --minimized >"$work/murla.log" 2>&1
probe_pid=$!
polls_reaching_murla() { grep -c 'command take_pending_voice_trigger (main) ran' "$work/murla.log"; }
started+=("$probe_pid")

tap_f13_twice() { "$inject" 191 tap && sleep 0.6 && "$inject" 191 tap && sleep 0.3; }
after_step 1 tap_f13_twice
check "the F13 test begins" same "$(step 1 .begun.keyId)" F13

at_start_up() {
  check "the overlay is not mapped at start-up" overlay_hidden
  check "the prepared overlay is logged" grep -q 'create_overlay OK is_fallback=false prewarmed=true' <(diag_log)
  check "the overlay page started its voice runtime" overlay_runtime_started 150
}
after_step 2 at_start_up
check "two test taps" same "$(list 2 .taps)" "[1,2]"
check "F13 is committed" same "$(step 2 .committed.key)/$(step 2 .committed.configured)" F13/true

waiting_overlay() {
  check "showing maps the overlay" wait_until '[[ -n "$(overlay_window)" ]]'
  overlay="$(overlay_window)"
  [[ -n "$overlay" ]] || return
  sleep 0.5
  check "it is centred 48 points above the bottom, without a compositor at depth 24" \
    same "$(geometry "$overlay")" "436,648 408x104 depth 24"
  local state
  state="$(xprop -id "$overlay" _NET_WM_STATE)"
  check "it is kept above" grep -q _NET_WM_STATE_ABOVE <<<"$state"
  check "it is not in the task bar" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state"
  check "it is not in the pager" grep -q _NET_WM_STATE_SKIP_PAGER <<<"$state"
  check "it asks never to take the input focus" \
    grep -q 'Client accepts input or input focus: False' <(xprop -id "$overlay" WM_HINTS)
  check "the target keeps the focus" same "$(active_window)" "$(as_hex "$target_window")"
  # A corner of the window, away from the overlay view's own drawing.
  check "the overlay is drawn opaque in its own colour" same "$(pixel 440 652)" "#0B0B0C"
  local before
  before="$(clicks)"
  xdotool mousemove 640 700 && "$inject" button 1 click
  check "a click on the waiting overlay lands in the window below" \
    wait_until '[[ "$(clicks)" -gt "$before" ]]' 30
  check "at the click's place" grep -q '^button 640 700$' "$work/target.out"
}
after_step 3 waiting_overlay
check "the overlay waits" same "$(list 3 .state)" '{"state":"waiting","layout":"base"}'
check "an event reached the page that emitted it with its payload as sent" same "$(list 3 .echo)" true

click_while_listening() {
  sleep 0.5
  local before
  before="$(clicks)"
  "$inject" button 1 click
  sleep 0.8
  check "a click on the listening overlay does not reach the window below" same "$(clicks)" "$before"
}
after_step 4 click_while_listening
check "the overlay listens" same "$(list 4 .state)" '{"state":"listening","layout":"base"}'

hidden_then_tap() {
  check "hiding unmaps the overlay" wait_until overlay_hidden
  check "the hide is logged" grep -q 'idle-hidden prev_layout=Base was_visible=true' <(diag_log)
  polls_before_tap="$(polls_reaching_murla)"
  check "the runtime's first poll reached murla" test "$polls_before_tap" -ge 1
  sleep 2
  check "its polls of the next 2 s, with no toggle waiting, were answered in the page" \
    same "$(polls_reaching_murla)" "$polls_before_tap"
  "$inject" 191 tap
  check "the page polls from its start, so the tap is announced at once" wait_until \
    'diag_log | grep -q "toggle delivered recording_active=false queued=false emit_ok=true"'
}
after_step 5 hidden_then_tap
check "the hidden state is kept" same "$(list 5 .state)" '{"state":"hidden","layout":"base"}'

runtime_answers() {
  check "the voice runtime answers the toggle by revealing the overlay" wait_until '[[ -n "$(overlay_window)" ]]'
  check "the poll that took the toggle reached murla" test "$(polls_reaching_murla)" -gt "$polls_before_tap"
}
after_step 6 runtime_answers
check "the overlay page heard ptt-toggle" \
  same "$(list 6 .toggles)" '[{"source":"macos_single_key","reason":"toggle_request","recordingActive":false}]'
check "the probe finished its steps" wait_for_file "$work/r"
touch "$work/d"
wait "$probe_pid"
check "murla exited 0" test $? -eq 0

# With a compositing manager the overlay lets the desktop show through.
start_process xcompmgr xcompmgr >/dev/null 2>&1
started+=($!)
sleep 0.5
below="$(pixel 440 652)"
rm -f "$work"/r "$work"/r.* "$work"/d "$work"/d.*
start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" \
  --probe-steps "$repo/tests/desktop/overlay_alpha_steps.js" --minimized >"$work/murla2.log" 2>&1
probe_pid=$!
started+=("$probe_pid")
see_through() {
  check "the restarted overlay page started its voice runtime" overlay_runtime_started 150
}
after_step 1 see_through
revealed_see_through() {
  check "the overlay is shown again after a restart" wait_until '[[ -n "$(overlay_window)" ]]'
  overlay="$(overlay_window)"
  [[ -n "$overlay" ]] || return
  sleep 0.8
  check "with a compositor it has an alpha channel" same "$(geometry "$overlay")" "436,648 408x104 depth 32"
  check "and the target shows through it" same "$(pixel 440 652)" "$below"
}
after_step 2 revealed_see_through
check "the probe finished its steps again" wait_for_file "$work/r"
touch "$work/d"
wait "$probe_pid"
check "murla exited 0 again" test $? -eq 0

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; cat "$work/murla.log"
  echo "--- second murla log"; cat "$work/murla2.log" 2>/dev/null
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
  echo "--- target"; cat "$work/target.out" "$work/target.err"
  echo "--- diagnostic log"; diag_log
fi
echo "desktop.overlay: $failures failed checks"
[[ "$failures" == 0 ]]
