# Sourced by scripts/run and the desktop tests: start_virtual_display starts
# Xvfb on a free display with the openbox window manager, exports DISPLAY and
# registers stop_virtual_display to run on exit. In a desktop test (where
# tests/desktop/lib/processes.sh is loaded) both are started through
# start_process, so their ends are recorded like every other process's.

# Runs "$@" in the background, as a recorded process when the test's
# process helpers are there.
_vd_start() { # NAME COMMAND ARGS...
  if declare -F start_process >/dev/null; then
    start_process "$@"
  else
    "${@:2}" &
  fi
}

# Waits 50 ms by a read that times out on a FIFO nobody writes to: no sleep
# process per turn of the waits below (a process start is not cheap on a
# small virtual machine).
_vd_pause() {
  if [[ -p "$_vd_dir/pause" ]] || mkfifo "$_vd_dir/pause" 2>/dev/null; then
    read -r -t 0.05 <>"$_vd_dir/pause"
    return 0
  fi
  sleep 0.05
}

start_virtual_display() {
  local size="${1:-1600x1000x24}"
  _vd_dir="$(mktemp -d)"
  _vd_start Xvfb Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$_vd_dir/display" 2>"$_vd_dir/xvfb.log"
  _vd_xvfb=$!
  # Both waits are bounded by the clock, not by a count of turns (a turn
  # that starts a process can take seconds on a loaded machine), and end at
  # once when the program they wait for has ended. Xvfb takes tens of
  # seconds to come up when the machine is loaded.
  local until=$((EPOCHSECONDS + ${MURLA_DISPLAY_WAIT_SECONDS:-60}))
  until [[ -s "$_vd_dir/display" ]] || ! kill -0 "$_vd_xvfb" 2>/dev/null || ((EPOCHSECONDS >= until)); do
    _vd_pause
  done
  if [[ ! -s "$_vd_dir/display" ]]; then
    echo "could not start Xvfb ($(_vd_state "$_vd_xvfb")):" >&2
    cat "$_vd_dir/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(tr -d '\n' <"$_vd_dir/display")"
  export DISPLAY
  _vd_start openbox openbox >/dev/null 2>&1
  _vd_wm=$!
  trap stop_virtual_display EXIT
  # A window mapped before the window manager runs gets no focus from it:
  # wait until openbox has announced itself on the root window.
  if command -v xprop >/dev/null; then
    until=$((EPOCHSECONDS + ${MURLA_DISPLAY_WAIT_SECONDS:-60}))
    until [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *'window id'* ]]; do
      if ! kill -0 "$_vd_wm" 2>/dev/null || ((EPOCHSECONDS >= until)); then
        echo "the window manager openbox did not announce itself on $DISPLAY ($(_vd_state "$_vd_wm"))" >&2
        return 1
      fi
      _vd_pause
    done
  fi
}

# How a program waited for stands: still running after the wait, or ended.
_vd_state() { # PID
  if kill -0 "$1" 2>/dev/null; then
    echo "still starting after ${MURLA_DISPLAY_WAIT_SECONDS:-60} s"
  else
    echo "it ended"
  fi
}

stop_virtual_display() {
  [[ -n "${_vd_wm:-}" ]] && kill "$_vd_wm" 2>/dev/null
  [[ -n "${_vd_xvfb:-}" ]] && kill "$_vd_xvfb" 2>/dev/null
  [[ -n "${_vd_dir:-}" ]] && rm -rf "$_vd_dir"
  return 0
}
