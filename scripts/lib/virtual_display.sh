# Sourced by scripts/run and the desktop tests: start_virtual_display starts
# Xvfb on a free display with the openbox window manager, exports DISPLAY and
# registers stop_virtual_display to run on exit, after the exit handler the
# caller had (scripts/run's). In a desktop test (where
# tests/desktop/lib/processes.sh is loaded) both are started through
# start_process, so their ends are recorded like every other process's, and
# stop_virtual_display is the test's exit handler until the test sets its own.
# Every function here works under set -e.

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
  if [[ -n "${_vd_dir:-}" ]] && { [[ -p "$_vd_dir/pause" ]] || mkfifo "$_vd_dir/pause" 2>/dev/null; }; then
    # The read ends by its time-out, with a status above 128.
    read -r -t 0.05 <>"$_vd_dir/pause" || true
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
  _vd_stop_on_exit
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

# stop_virtual_display on exit: in a desktop test as its exit handler (which
# the test replaces with its own), elsewhere after the caller's handler.
_vd_stop_on_exit() {
  if declare -F start_process >/dev/null; then
    trap stop_virtual_display EXIT
    return 0
  fi
  local current
  local -a words
  current="$(trap -p EXIT)"
  [[ "$current" == *stop_virtual_display* ]] && return 0
  if [[ -z "$current" ]]; then
    trap stop_virtual_display EXIT
    return 0
  fi
  # trap -p prints the handler quoted for the shell: trap -- 'HANDLER' EXIT.
  eval "words=($current)"
  # shellcheck disable=SC2064  # the caller's handler, as it stands now
  trap "${words[2]}
stop_virtual_display" EXIT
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
    answer="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>&1)" || true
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
  kill "$_vd_wm" 2>/dev/null || true
  wait "$_vd_wm" 2>/dev/null || true
  _vd_wm=""
}

stop_virtual_display() {
  [[ -n "${_vd_wm:-}" ]] && kill "$_vd_wm" 2>/dev/null
  [[ -n "${_vd_xvfb:-}" ]] && kill "$_vd_xvfb" 2>/dev/null
  [[ -n "${_vd_dir:-}" ]] && rm -rf "$_vd_dir"
  _vd_wm="" _vd_xvfb="" _vd_dir=""
  return 0
}
