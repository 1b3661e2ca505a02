#!/usr/bin/env bash
# The tests find windows with search_windows (checks.sh). On a private Xvfb
# where other windows keep coming and going, as Murla's do while it starts,
# every search must find the GTK target's window: xdotool alone ends its walk
# at the X error of a window that went away and finds nothing.
#
#   window_search_test.sh TARGET
set -uo pipefail
target="$1"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check "Xvfb gives its display" start_bare_xvfb || exit 1

start_process target env NO_AT_BRIDGE=1 "$target" --plain --text-file "$work/target.text" >"$work/target.out" 2>&1
target_pid=$!
check "the target is up" wait_until 'grep -q ready "$work/target.out"' 200 || exit 1
window="$(search_windows --onlyvisible --pid "$target_pid" | head -1)"
check "its window is found" test -n "$window"

# Another program that maps and destroys windows as fast as it can.
start_process churn env NO_AT_BRIDGE=1 "$target" --plain --churn >"$work/churn.out" 2>&1
check "the churning program is up" wait_until 'grep -q ready "$work/churn.out"' 200

searches=200 missed=0 raw_errors=0
for ((i = 0; i < searches; i++)); do
  [[ "$(search_windows --onlyvisible --pid "$target_pid" | head -1)" == "$window" ]] || missed=$((missed + 1))
  [[ "$(xdotool search --onlyvisible --pid "$target_pid" 2>&1)" == *"X Error"* ]] && raw_errors=$((raw_errors + 1))
done
echo "plain xdotool searches ended at an X error: $raw_errors of $searches"
check "every search finds the target's window" same "$missed" 0
echo "desktop.window_search: $failures failed checks"
[[ "$failures" == 0 ]]
