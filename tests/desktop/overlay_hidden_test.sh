#!/usr/bin/env bash
# The overlay's page while its window is hidden, in the real web view: the
# waiting dots' pulse stands still while the window is hidden (after start-up
# and again after a hide), and moves while it is shown. A hidden page keeps
# its timers at full speed (the voice runtime's trigger poll), but animating
# what no one sees would cost processor time all day long.
set -uo pipefail
probe="$1"
repo="$2"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1280x800x24 || exit 1

work="$(mktemp -d)"
cleanup_all() {
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup_all EXIT
use_private_home "$work"
unset GTK_MODULES
export NO_AT_BRIDGE=1

start_process murla "$probe" --probe-out "$work/result.json" --probe-done "$work/done" --probe-window overlay \
  --probe-steps "$repo/tests/desktop/overlay_hidden_steps.js" >>"$work/probe.log" 2>&1
pid=$!
wait_for_file "$work/result.json.1" 1800
touch "$work/done.1" "$work/done"
wait "$pid"

r() { jq -c "$1" "$work/result.json.1" 2>/dev/null; }
# Moved: every dot's pulse went on by more than a fifth of the half second.
if [[ ! -f "$work/result.json.1" || "$(r .)" == null ]]; then
  fail "the probe wrote no result"
  cat "$work/probe.log"
else
  [[ "$(r .hidden.visibility)" == '"hidden"' && "$(r .hidden.moved)" == '[0,0,0]' ]] &&
    pass "hidden after start-up, the dots stand still" || fail "hidden after start-up: $(r .hidden)"
  [[ "$(r .shown.visibility)" == '"visible"' && "$(r '.shown.moved | length == 3 and all(. != null and . > 100)')" == true ]] &&
    pass "shown, the dots pulse" || fail "shown: $(r .shown)"
  [[ "$(r .hiddenAgain.visibility)" == '"hidden"' && "$(r .hiddenAgain.moved)" == '[0,0,0]' ]] &&
    pass "hidden again, the dots stand still" || fail "hidden again: $(r .hiddenAgain)"
fi
echo "desktop.overlay_hidden: $failures failed checks"
[[ "$failures" == 0 ]]
