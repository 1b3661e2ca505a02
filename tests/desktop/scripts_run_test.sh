#!/usr/bin/env bash
# scripts/run as the README has a developer run it, on a machine without a
# display or a session bus: it builds only the product, starts the workspace
# server, its own X server with a window manager and a session bus, and
# Murla, whose main window shows its first page. A SIGTERM ends it and all it
# started; so does one while it waits for the window manager.
#
#   scripts_run_test.sh BUILD-DIR REPO
set -uo pipefail
build="$1"
repo="$2"
source "$repo/tests/desktop/checks.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/run" "$work/home"
chmod 700 "$work/run"
# The build's cmake is the real one, its arguments noted.
cat >"$work/bin/cmake" <<EOF
#!/bin/sh
[ "\$1" = --build ] && printf '%s\n' "\$*" >>"$work/cmake-builds"
exec "$(command -v cmake)" "\$@"
EOF
chmod +x "$work/bin/cmake"

# run_script NAME [PATH-FIRST]: scripts/run in the background, with the
# environment of an ssh login on a machine without a desktop: no display,
# no session bus, a HOME of its own. Its output is $work/NAME.log.
run_script() {
  local path="$work/bin:$PATH"
  [[ -n "${2:-}" ]] && path="$2:$path"
  start_process "scripts-run-$1" env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME \
    -u XDG_CONFIG_HOME -u AT_SPI_BUS_ADDRESS HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH="$path" \
    MURLA_BUILD_DIR="$build" MURLA_WORKSPACE_LISTEN=127.0.0.1:0 "$repo/scripts/run" >"$work/$1.log" 2>&1
  run_pid=$!
}
# Every process below PID, the deepest first.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    descendants "$child"
    echo "$child"
  done
}
none_left() { local p; for p in "$@"; do kill -0 "$p" 2>/dev/null && return 1; done; return 0; }
said() { grep -q "$2" "$work/$1.log"; }

# --- the first start, up to the first page ---
run_script first
check "scripts/run says it runs Murla on a display of its own" \
  wait_until 'said first "^run: no display found; Murla runs on the virtual display :[0-9]*$"' 1200
check "and on a session bus of its own" said first "^run: no session bus found; Murla runs on a session bus of its own"
display="$(sed -n 's/^run: no display found; Murla runs on the virtual display \(:[0-9]*\)$/\1/p' "$work/first.log")"
main_window() {
  local w
  for w in $(DISPLAY="$display" search_windows --onlyvisible --name '^Murla$'); do
    DISPLAY="$display" xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"murla", "com.murla.desktop"' && { echo "$w"; return; }
  done
}
if [[ -n "$display" ]]; then
  check "Murla's main window is mapped on it" wait_until '[[ -n "$(main_window)" ]]' 600
  data="$work/home/.local/share/com.murla.desktop"
  check "the main window painted its first page" wait_until \
    'grep -q "overlay page load reason=\"the main window painted its first content\"" "$data/logs/murla.log" 2>/dev/null' 600
fi
check "the build was of the product only" same "$(cat "$work/cmake-builds" 2>/dev/null)" \
  "--build $build --target murla_product --parallel ${MURLA_JOBS:-$(nproc)}"
murla_pid="$(pgrep -P "$run_pid" -x murla)"
bus_address="$(tr '\0' '\n' <"/proc/${murla_pid:-0}/environ" 2>/dev/null | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')"
check "Murla has a session bus" test -n "$bus_address"
mapfile -t started < <(descendants "$run_pid")
echo "scripts/run's processes: $(ps -o comm= -p "$(IFS=,; echo "${started[*]:-0}")" | tr '\n' ' ')"
kill -TERM "$run_pid"
wait_process "$run_pid" 60
status=$?
check "SIGTERM ends scripts/run (status $status)" test "$status" = 143
check "and everything it started" wait_until 'none_left "${started[@]}"' 100
check "its bus is gone" bash -c '! dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId' \
  _ "${bus_address:-unix:path=/nonexistent}"

# --- ended while it waits for the window manager ---
# A window manager that never takes over the display keeps scripts/run in
# that wait.
mkdir -p "$work/stuck"
cat >"$work/stuck/openbox" <<EOF
#!/bin/sh
touch "$work/openbox-started"
exec sleep 300
EOF
chmod +x "$work/stuck/openbox"
run_script stuck "$work/stuck"
check "scripts/run waits for the window manager" wait_for_file "$work/openbox-started" 1200
mapfile -t started < <(descendants "$run_pid")
echo "scripts/run's processes: $(ps -o comm= -p "$(IFS=,; echo "${started[*]:-0}")" | tr '\n' ' ')"
check "the workspace server is among them" said stuck "^run: workspace server listening on "
kill -TERM "$run_pid"
wait_process "$run_pid" 60
status=$?
check "SIGTERM ends scripts/run there (status $status)" test "$status" = 143
check "and everything it started, the workspace server and the X server among them" \
  wait_until 'none_left "${started[@]}"' 100

((failures == 0)) || { echo "--- scripts/run's output"; cat "$work/first.log" "$work/stuck.log"; }
echo "desktop.scripts_run: $failures failed checks"
[[ "$failures" == 0 ]]
