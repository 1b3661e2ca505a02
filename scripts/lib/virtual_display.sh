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
  local size="${1:-1600x1000x24}" network=()
  _vd_dir="$(mktemp -d)"
  # In a network namespace of a test's own, Xvfb runs in the network the
  # test came from (MURLA_OUTER_NETWORK) where that can be entered: only
  # there does it see which displays are taken. Its clients reach it by
  # its socket file.
  if [[ -n "${MURLA_OUTER_NETWORK:-}" ]] && nsenter --net="$MURLA_OUTER_NETWORK" true 2>/dev/null; then
    network=(nsenter --net="$MURLA_OUTER_NETWORK" --)
  fi
  _vd_start Xvfb "${network[@]}" Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$_vd_dir/display" 2>"$_vd_dir/xvfb.log"
  _vd_xvfb=$!
  # Xvfb writes its display number once it takes connections; on a loaded
  # machine that may take a while, so the limit is in seconds.
  local start="${EPOCHREALTIME/[.,]/}" limit="${MURLA_DISPLAY_WAIT_SECONDS:-60}"
  until [[ -s "$_vd_dir/display" ]]; do
    if ! kill -0 "$_vd_xvfb" 2>/dev/null || ((${EPOCHREALTIME/[.,]/} - start >= limit * 1000000)); then
      echo "could not start Xvfb (it $(kill -0 "$_vd_xvfb" 2>/dev/null && echo "gave no display within $limit s" || echo ended)):" >&2
      cat "$_vd_dir/xvfb.log" >&2
      stop_virtual_display
      return 1
    fi
    _vd_pause
  done
  DISPLAY=":$(tr -d '\n' <"$_vd_dir/display")"
  export DISPLAY
  _vd_start_window_manager
  trap stop_virtual_display EXIT
  # A window mapped before the window manager has taken over the root is
  # neither managed nor focused by it, and nothing names it the active
  # window: wait until openbox has announced itself on the root window.
  # A loaded machine may take long to start it, so the limit is in seconds,
  # not turns; without openbox the desktop is not the one the tests need.
  if command -v xprop >/dev/null && ! _vd_wait_for_window_manager "${MURLA_DISPLAY_WAIT_SECONDS:-60}"; then
    stop_virtual_display
    return 1
  fi
}

# Starts openbox on $DISPLAY, its output added to the display's log of it.
_vd_start_window_manager() {
  _vd_start openbox openbox >>"$_vd_dir/openbox.log" 2>&1
  _vd_wm=$!
}

# Waits until openbox has set _NET_SUPPORTING_WM_CHECK on the root window,
# at most LIMIT seconds; says why on standard error when it does not.
_vd_wait_for_window_manager() { # LIMIT
  local limit="$1" start="${EPOCHREALTIME/[.,]/}" answer starts=1
  while :; do
    answer="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>&1)"
    [[ "$answer" == *"window id"* ]] && return 0
    if ! kill -0 "$_vd_wm" 2>/dev/null; then
      # With several servers starting at once, openbox's first connection
      # can fail although Xvfb has written its display number and serves it
      # a moment later ("Failed to open the display"): while Xvfb runs,
      # openbox is started again, three times in all.
      if ((starts < 3)) && kill -0 "$_vd_xvfb" 2>/dev/null; then
        starts=$((starts + 1))
        _vd_pause
        _vd_start_window_manager
        continue
      fi
      echo "openbox ended before it managed the display $DISPLAY (started $starts times; Xvfb" \
        "$(kill -0 "$_vd_xvfb" 2>/dev/null && echo runs || echo ended)); its output:" >&2
      cat "$_vd_dir/openbox.log" >&2
      return 1
    fi
    if ((${EPOCHREALTIME/[.,]/} - start >= limit * 1000000)); then
      echo "openbox did not announce itself on the display $DISPLAY within $limit s" \
        "(the root window says: $answer); its output:" >&2
      cat "$_vd_dir/openbox.log" >&2
      return 1
    fi
    _vd_pause
  done
}

# Ends the window manager alone (a test of a desktop without one).
stop_window_manager() {
  [[ -n "${_vd_wm:-}" ]] || return 0
  kill "$_vd_wm" 2>/dev/null
  wait "$_vd_wm" 2>/dev/null
  _vd_wm=""
}

stop_virtual_display() {
  [[ -n "${_vd_wm:-}" ]] && kill "$_vd_wm" 2>/dev/null
  [[ -n "${_vd_xvfb:-}" ]] && kill "$_vd_xvfb" 2>/dev/null
  [[ -n "${_vd_dir:-}" ]] && rm -rf "$_vd_dir"
  return 0
}
