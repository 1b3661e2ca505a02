#!/usr/bin/env bash
# What exists when at start-up, for real under Xvfb with openbox. With F13
# committed, a normal start shows the main window and the overlay's page (the
# voice runtime) starts loading only after the main page has painted its
# first content (on a machine so busy that the paint comes after the wait's
# limit, the limit starts it, and then only before the paint); a --minimized
# start paints no main window and the overlay's page loads at once. In both,
# a tap of F13 reaches the overlay's voice runtime as "ptt-toggle".
set -uo pipefail
probe="$1"
murla="$2"
inject="$3"
repo="$4"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 1280x800x24 || exit 1
# No accessibility bus is needed here.
unset GTK_MODULES
export NO_AT_BRIDGE=1

loads_since_last_start() {
  diag_log | awk '/create_overlay OK/ {n = ""} /overlay page load reason=/ {n = $0; sub(/.*overlay page load /, "", n)} END {print n}'
}
# The wall-clock moment (ms) of the last start's "overlay page load" line.
load_line_ms() {
  local stamp
  stamp="$(diag_log | awk '/create_overlay OK/ {n = ""} /overlay page load reason=/ {n = substr($1 " " $2, 2, 23)} END {print n}')"
  [[ -n "$stamp" ]] && date -u -d "$stamp" +%s%3N
}

# shellcheck disable=SC2317  # called by after_step
tap_f13() {
  check "the voice runtime is up" overlay_runtime_started
  "$inject" 191 tap
}

check "a first launch creates the store" create_store "$murla"
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 || exit 1

for mode in normal minimized; do
  echo "--- $mode start"
  rm -f "$work"/r* "$work"/d*
  args=()
  [[ $mode == minimized ]] && args=(--minimized)
  start_probe_steps "$probe" "$repo/tests/desktop/startup_overlay_steps.js" "${args[@]}"
  after_step 1 true
  after_step 2 tap_f13
  after_step 3 true
  end_probe_steps
  painted="$(step 1 '.paintEpochMs // empty')"
  overlay_loaded="$(step 2 .navigationEpochMs)"
  if [[ $mode == normal ]]; then
    check "the main window is shown" same "$(step 1 .visibility)" visible
    check "the main page painted its first content" test -n "$painted"
    if [[ "$(loads_since_last_start)" == 'reason="the main window painted nothing in time" err=none' ]]; then
      # A machine so busy that the main page took longer than the wait's limit.
      timed_out="$(load_line_ms)"
      check "the wait ran out only before the main page painted ($painted > $timed_out)" \
        awk -v a="$painted" -v b="$timed_out" 'BEGIN { exit !(a > b) }'
    else
      check "the load was started by the paint" \
        same "$(loads_since_last_start)" 'reason="the main window painted its first content" err=none'
      check "the overlay's page began loading after that paint ($overlay_loaded >= $painted)" \
        awk -v a="$overlay_loaded" -v b="$painted" 'BEGIN { exit !(a >= b) }'
    fi
  else
    check "the main window stays hidden" same "$(step 1 .visibility)" hidden
    check "nothing waited for a paint: the overlay's page loaded with its window" same "$(loads_since_last_start)" ""
  fi
  check "the overlay page heard the tap of F13" \
    same "$(list 3 .toggles)" '[{"source":"macos_single_key","reason":"toggle_request","recordingActive":false}]'
done
if [[ "$failures" != 0 ]]; then
  echo "--- probe log"
  tail -n 40 "$work/murla.log"
  echo "--- diagnostic log"
  diag_log | grep overlay-diag | tail -n 20
fi
exit $((failures > 0))
