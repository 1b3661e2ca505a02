#!/usr/bin/env bash
# Runs a program against a private, unlocked gnome-keyring inside a D-Bus
# session of its own, with a private HOME, so that nothing of the machine's
# own keyring is touched. Usage: with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail
home="$(mktemp -d "${TMPDIR:-/tmp}/murla-keyring-XXXXXX")"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
# No display: nothing may try to show a keyring prompt.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The unlock password must not be empty, or the daemon asks for one with a
# prompt and the login collection never appears.
dbus-run-session -- bash -c '
  printf %s "murla-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' keyring-session "$@"
