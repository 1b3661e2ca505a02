#!/usr/bin/env bash
# A program of another account listening first at the built-in workspace
# address http://127.0.0.1:8765 (loopback ports are shared by every account)
# of a user enrolled in their own workspace: the installed `murla --enroll`
# refuses it and sends it nothing, the administrator password least of all;
# the installed Murla's start says that another program holds the address,
# neither uses it nor starts its own server beside it, and sends it no
# credential. Everything runs in a network namespace of its own, so that the
# address belongs to this test; its display is served from the network it
# came from, beside another X server there, which keeps its display.
#
#   foreign_workspace_test.sh BUILD-DIR REPO
set -uo pipefail
build="$1"
repo="$2"
here="$repo/tests/desktop"

# The other account is nobody, which only root can become.
((EUID == 0)) || { echo "SKIP: a listener of another account needs root"; exit 77; }
source "$here/lib/private_network.sh"
enter_private_network "$0" "$@"

source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/workspace_server.sh"

work="$(mktemp -d)"
impostor_pid=""
murla_pid=""
outer_x_pid=""
cleanup_all() {
  [[ -n "$murla_pid" ]] && kill "$murla_pid" 2>/dev/null
  [[ -n "$impostor_pid" ]] && kill "$impostor_pid" 2>/dev/null
  [[ -n "$outer_x_pid" ]] && kill "$outer_x_pid" 2>/dev/null
  stop_accessible_desktop
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
# Another X server in the network the test came from, as another test's
# would be, with a screen of its own size.
start_process outer-x nsenter --net="$MURLA_OUTER_NETWORK" -- Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp \
  3>"$work/outer-display" 2>"$work/outer-x.log"
outer_x_pid=$!
check "an X server runs in the outer network" wait_until '[[ -s "$work/outer-display" ]]' 300
outer_display=":$(tr -d '\n' <"$work/outer-display")"
start_accessible_desktop "$work" || exit 1
trap cleanup_all EXIT
# Displays are taken in the outer network: there the test's display is
# the test's X server's.
outer_listeners="$(nsenter --net="$MURLA_OUTER_NETWORK" -- ss -xlpH src "@/tmp/.X11-unix/X${DISPLAY#:}")"
check "in the outer network the test's display ($DISPLAY) is its own X server's (${outer_listeners:-none})" \
  grep -q "pid=$_vd_xvfb," <<<"$outer_listeners"
check "the other server still answers at its display" \
  bash -c 'xdpyinfo -display "$1" | grep -q "dimensions: *640x480 pixels"' _ "$outer_display"
start_session_keyring || { echo "FAIL: gnome-keyring did not start"; exit 1; }
install_into_home "$build" || exit 1
data="$HOME/.local/share/com.murla.desktop"

# The user's own workspace first: murla --enroll starts the installed server
# (which makes the administrator password) and enrols this device.
run_process murla-enroll-own "$murla" --enroll "Own Server" >"$work/enroll-own.out" 2>&1
check "murla --enroll succeeds with the user's own server" test $? -eq 0
cat "$work/enroll-own.out"
check "it says who was enrolled" grep -q '^Enrolled Own Server (device ' "$work/enroll-own.out"
check "the credential is in the keyring" \
  test -n "$(secret-tool lookup service com.murla.desktop account workspace-token)"
check "the enrolment left no server running" \
  wait_until '! curl -sf -m 2 -o /dev/null http://127.0.0.1:8765/healthz' 50

# nobody's program at the built-in address, answering as a server would.
# Its script is read here and given as an argument: nobody need not read the tree.
start_process impostor setpriv --reuid=65534 --regid=65534 --clear-groups \
  /usr/bin/python3 -c "$(cat "$here/lib/impostor_listener.py")" 127.0.0.1 8765 >"$work/impostor.log" 2>&1
impostor_pid=$!
check "the other account's program listens at the built-in address" \
  wait_until 'grep -q "^listening$" "$work/impostor.log"' 100
check "it runs as nobody" test "$(ps -o uid= -p "$impostor_pid" | tr -d ' ')" = 65534
holder="another program holds 127.0.0.1:8765: it runs as nobody, uid 65534, not as this user"
# What it was sent: a connection that only tried the port brought nothing.
nothing_sent() { ! grep -qv -e '^listening$' -e '^connection 0$' "$work/impostor.log"; }

run_process murla-enroll "$murla" --enroll "Foreign Test" >"$work/enroll.out" 2>&1
status=$?
cat "$work/enroll.out"
check "murla --enroll refuses the address" test "$status" -eq 1
check "it says that another program holds the address" \
  grep -qF "murla --enroll: $holder; the administrator password is not sent there" "$work/enroll.out"
check "the other program was sent nothing" nothing_sent

start_process murla-start "$murla" >"$work/start.log" 2>&1
murla_pid=$!
check "Murla's start says that another program holds the address" \
  wait_until 'grep -qF "Murla does not use the workspace at http://127.0.0.1:8765: $holder" "$work/start.log"' 300
check "the main window comes up" wait_until '[[ -n "$(search_windows --onlyvisible --name "^Murla$")" ]]' 300
# Once the overlay's voice runtime is up, both pages have made their start's requests.
check "the overlay's voice runtime has started" overlay_runtime_started 600
kill -TERM "$murla_pid"
check "SIGTERM ends Murla" wait_until '! kill -0 "$murla_pid" 2>/dev/null' 150
murla_pid=""
check "Murla started no server beside it this time" bash -c '! grep -q "Started the built-in workspace server" "$1"' _ \
  "$work/start.log"
check "no credential reached the other program" bash -c '! grep -qi -e "authorization:" -e "cookie:" "$1"' _ \
  "$work/impostor.log"
echo "--- what the other program received"
cat "$work/impostor.log"
echo "--- what Murla did not send"
grep -F "Nothing was sent to" "$work/start.log"

if [[ "$failures" != 0 ]]; then
  echo "--- murla's start"
  tail -n 60 "$work/start.log"
fi
echo "desktop.foreign_workspace: $failures failed checks"
[[ "$failures" == 0 ]]
