#!/usr/bin/env bash
# The tests find windows with search_windows (checks.sh). On a private Xvfb,
# while another program maps and destroys windows in bursts of a few seconds
# (as Murla's come and go while it starts), every search must find the GTK
# target's window: xdotool alone ends its walk at the X error of a window
# that went away and finds nothing.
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

# Bursts of churn, each over in 4 s, until a plain search has ended at an X
# error (at most five: on a starved machine one search can outlast a burst).
# During each, a plain search and one by search_windows in turn.
searches=0 missed=0 plain_errors=0 bursts=0
while ((plain_errors == 0 && bursts < 5)); do
  bursts=$((bursts + 1))
  start_process churn env NO_AT_BRIDGE=1 "$target" --plain --churn 4 >"$work/churn.out" 2>&1
  churn_pid=$!
  check "churning program $bursts is up" wait_until 'grep -q ready "$work/churn.out"' 200 || exit 1
  until grep -q churned "$work/churn.out"; do
    [[ "$(xdotool search --onlyvisible --pid "$target_pid" 2>&1)" == *"X Error"* ]] && plain_errors=$((plain_errors + 1))
    [[ "$(search_windows --onlyvisible --pid "$target_pid" | head -1)" == "$window" ]] || missed=$((missed + 1))
    searches=$((searches + 1))
  done
  echo "burst $bursts, $(grep churned "$work/churn.out"): $searches searches so far; $plain_errors plain ones ended at an X error"
  kill "$churn_pid" 2>/dev/null
  wait "$churn_pid" 2>/dev/null
done
check "the churn ended some plain searches at an X error" test "$plain_errors" -gt 0
check "every search finds the target's window" same "$missed" 0
echo "desktop.window_search: $failures failed checks"
[[ "$failures" == 0 ]]
