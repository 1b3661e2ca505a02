#!/usr/bin/env bash
# The key monitor's X11 source on a private Xvfb: XTest keys and a click come
# out as the trigger-key events, a release read late keeps the time the
# server had it, and stopping the X server makes the tap report itself lost
# without ending the process.
set -uo pipefail
check_program="$1"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
work="$(mktemp -d)"
trap 'kill "${xvfb_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
start_bare_xvfb || exit 1

start_process x11-key-source-check "$check_program" "$work/ready" >"$work/out" 2>&1
check_pid=$!
for _ in $(seq 200); do [[ -f "$work/ready" ]] && break; sleep 0.05; done
kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null
wait "$check_pid"
status=$?

# type code flags: F13 down/up; Alt_L as left Option with the Alternate flag,
# the click while it is held, its release; Shift_L and right Control as
# unlisted keys and right Control.
expected="10 105 0
11 105 0
12 58 524288
1 0 524288
12 58 0
10 65586 0
11 65586 0
12 62 262144
12 62 0
a release read a second late is 30 to 500 ms after its press
after the server stopped: disabled
install again: no X display answers
still running"
if [[ "$status" == 0 && "$(cat "$work/out")" == "$expected" ]]; then
  echo "desktop.x11_key_source: ok"
  exit 0
fi
echo "FAIL: exit status $status, output:"
cat "$work/out"
echo "--- expected:"
echo "$expected"
exit 1
