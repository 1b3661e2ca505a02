#!/usr/bin/env bash
# The tests find windows with search_windows (checks.sh). On a private Xvfb,
# while another program maps and destroys windows for a few seconds (as
# Murla's come and go while it starts), every search must find the GTK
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

start_process churn env NO_AT_BRIDGE=1 "$target" --plain --churn 4 >"$work/churn.out" 2>&1
check "the churning program is up" wait_until 'grep -q ready "$work/churn.out"' 200 || exit 1
# Until the churn is over, a plain search and one by search_windows in turn.
searches=0 missed=0 plain_errors=0
until grep -q churned "$work/churn.out"; do
  [[ "$(xdotool search --onlyvisible --pid "$target_pid" 2>&1)" == *"X Error"* ]] && plain_errors=$((plain_errors + 1))
  [[ "$(search_windows --onlyvisible --pid "$target_pid" | head -1)" == "$window" ]] || missed=$((missed + 1))
  searches=$((searches + 1))
done
echo "$(grep churned "$work/churn.out"): $searches searches; $plain_errors plain ones ended at an X error"
check "the churn ended some plain searches at an X error" test "$plain_errors" -gt 0
check "every search finds the target's window" same "$missed" 0
echo "desktop.window_search: $failures failed checks"
[[ "$failures" == 0 ]]
