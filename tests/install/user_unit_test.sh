#!/usr/bin/env bash
# The installed user unit murla-workspace-server.service, run by a systemd
# user manager of this test's own with XDG_DATA_HOME set: the server keeps its
# data and administrator password in the folder murla --enroll uses
# ($XDG_DATA_HOME/com.murla.desktop-workspace), the installed murla --enroll
# enrols with it, and the server runs in the unit's sandbox (no new
# privileges, a system call filter, the home folder read-only but for its data
# folder, a memory ceiling), which systemd-analyze rates OK.
#
# The manager runs in a mount and network namespace of its own (so that
# 127.0.0.1:8765 belongs to the test, and so that the marker a booted systemd
# leaves in /run can be given to it on a machine without one, unseen by
# anything else), inside a D-Bus session with an unlocked gnome-keyring.
#
#   user_unit_test.sh BUILD-DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
started=$SECONDS
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
wait_until() { # COMMAND TENTHS
  local i
  for ((i = 0; i < $2; i++)); do eval "$1" && return 0; sleep 0.1; done
  echo "  waited $(($2 / 10)) s until: $1"
  return 1
}

if [[ -z "${MURLA_UNIT_NAMESPACE:-}" ]]; then
  ((EUID == 0)) || { echo "SKIP: a user manager in namespaces of its own needs root"; exit 77; }
  [[ -x /lib/systemd/systemd ]] || { echo "SKIP: no systemd"; exit 77; }
  exec env MURLA_UNIT_NAMESPACE=1 unshare --mount --net --propagation private -- \
    dbus-run-session -- bash "$0" "$@"
fi
ip link set lo up || { echo "FAIL: no loopback in the private network"; exit 1; }
mount -t tmpfs -o mode=755 tmpfs /run/systemd && mkdir /run/systemd/system ||
  { echo "FAIL: cannot give the manager a private /run/systemd"; exit 1; }

# Not below /tmp or /var/tmp, which the unit's PrivateTmp hides from the server.
parent="$build"
[[ "$parent" == /tmp* || "$parent" == /var/tmp* ]] && parent="$HOME"
work="$(mktemp -d "$parent/murla-user-unit.XXXXXX")"
manager_pid=""
cleanup() {
  if [[ -n "$manager_pid" ]]; then
    systemctl --user stop murla-workspace-server.service 2>/dev/null
    kill "$manager_pid" 2>/dev/null
    wait "$manager_pid" 2>/dev/null
  fi
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run"
unset XDG_STATE_HOME XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/systemd/user"
chmod 700 "$XDG_RUNTIME_DIR"
printf %s "murla-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null

prefix="$HOME/.local"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  echo "FAIL: cmake --install"
  cat "$work/install.log"
  exit 1
fi
unit="$prefix/share/systemd/user/murla-workspace-server.service"
cp "$unit" "$XDG_CONFIG_HOME/systemd/user/"

systemd-analyze --user security --offline=true "$unit" >"$work/security.txt" 2>&1
exposure="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")"
grep '✗' "$work/security.txt"
check "systemd-analyze rates the unit's exposure at most 3.0 (${exposure:-none})" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 3.0) }'

/lib/systemd/systemd --user --log-target=console --log-level=notice >"$work/manager.log" 2>&1 &
manager_pid=$!
manager_up() { [[ "$(systemctl --user is-system-running 2>/dev/null)" =~ ^(running|degraded)$ ]]; }
check "the user manager runs" wait_until manager_up 300
serving() { curl -sf -m 2 -o /dev/null http://127.0.0.1:8765/healthz; }
check "the unit starts" systemctl --user start murla-workspace-server.service
check "the server serves the built-in address" wait_until serving 300

folder="$XDG_DATA_HOME/com.murla.desktop-workspace"
check "its administrator password is in \$XDG_DATA_HOME/com.murla.desktop-workspace" test -s "$folder/admin-password"
check "the password file is private" test "$(stat -c %a "$folder/admin-password")" = 600
check "nothing of it is in ~/.local/share" test ! -e "$HOME/.local/share/com.murla.desktop-workspace"

server="$(systemctl --user show -p MainPID --value murla-workspace-server.service)"
check "the server runs without new privileges, under a system call filter" \
  bash -c 'grep -qx "NoNewPrivs:[[:space:]]*1" "/proc/$1/status" && grep -qx "Seccomp:[[:space:]]*2" "/proc/$1/status"' \
  _ "$server"
in_its_mounts() { nsenter --target "$server" --mount -- "$@"; }
read_only_to_it() {
  local said
  said="$(in_its_mounts touch "$1/probe" 2>&1)"
  [[ "$said" == *"Read-only file system"* ]]
}
check "the home folder is read-only to it" read_only_to_it "$HOME"
check "its data folder is writable to it" in_its_mounts touch "$folder/probe"
check "it has a memory ceiling" \
  test "$(systemctl --user show -p MemoryMax --value murla-workspace-server.service)" = 1073741824

# The installed murla --enroll finds the unit's server and its password.
"$prefix/bin/murla" --enroll "Unit User" >"$work/enroll.out" 2>&1
check "murla --enroll enrols with the unit's server" test $? -eq 0
cat "$work/enroll.out"
check "it used the running server" bash -c '! grep -q "Started the built-in workspace server" "$1"' _ \
  "$work/enroll.out"
check "the credential is in the keyring" \
  test -n "$(secret-tool lookup service com.murla.desktop account workspace-token)"

check "the unit stops" systemctl --user stop murla-workspace-server.service
check "nothing serves the address after it" bash -c '! curl -sf -m 2 -o /dev/null http://127.0.0.1:8765/healthz'
if [[ "$failures" != 0 ]]; then
  systemctl --user status murla-workspace-server.service --no-pager 2>&1 | tail -n 20
  tail -n 20 "$work/manager.log"
fi
echo "install.user_unit: $failures failed checks in $((SECONDS - started)) s"
[[ "$failures" == 0 ]]
