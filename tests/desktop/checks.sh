# Sourced by desktop tests: named checks that count failures.
#   check "what is checked" command args...   runs the command; ok or FAIL
#   wait_for_file PATH [TENTHS]               waits up to TENTHS/10 s (40 s)
# the processes the test starts (lib/processes.sh): start_process NAME
# COMMAND..., run_process NAME COMMAND..., and wait (with a time limit), kill
# and trap EXIT that record how each ended; the test fails when one of them
# crashed;
# and the probe's --probe-steps runs (with virtual_display.sh sourced too):
#   start_desktop_test SIZE        virtual display, scratch folder $work with
#                                  a private HOME, all undone on exit
#   start_probe_steps PROBE STEPS [ARGS...]
#                                  the probe on a steps file (with more
#                                  arguments for it); step N answers in
#                                  $work/r.N, the log is $work/murla.log
#   after_step N command args...   waits for step N, runs the command, lets
#                                  step N+1 start
#   step N JQ                      a field of step N's answer
#   end_probe_steps                waits for the last step, lets the probe
#                                  quit and checks that it exited 0
# and for looking at the desktop: same VALUE EXPECTED (shows both when they
# differ), wait_until CONDITION [TENTHS], list N JQ (compact JSON),
# search_windows ARGS... (xdotool search, made again when its walk of the
# window tree ended at an X error), overlay_window, geometry WINDOW,
# active_window, activate_window WINDOW,
# overlay_runtime_started [TENTHS] (waits until the overlay's page has started
# its voice runtime since Murla's last start), diag_log (Murla's diagnostic
# log). A wait that runs out says what it waited for.
source "$(dirname "${BASH_SOURCE[0]}")/lib/processes.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
# Whether jq's filter holds for the input (jq -e, its output dropped), for check.
jq_holds() { jq -e "$@" >/dev/null; }
wait_for_file() {
  local i
  for ((i = 0; i < ${2:-400}; i++)); do [[ -f "$1" ]] && return 0; pause_tenth; done
  echo "  waited $(_tenths_as_seconds "${2:-400}") s for the file $1"
  return 1
}
_tenths_as_seconds() { printf '%d.%d' $(($1 / 10)) $(($1 % 10)); }
# A private HOME below the folder $1, with no XDG overrides (its cache too:
# the update image goes there); `data` is then
# Murla's data folder in it.
use_private_home() {
  export HOME="$1/home"
  unset XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
  mkdir -p "$HOME"
  data="$HOME/.local/share/com.murla.desktop"
}

start_desktop_test() {
  start_virtual_display "$1" || return 1
  work="$(mktemp -d)"
  probe_pid=""
  trap _end_desktop_test EXIT
  use_private_home "$work"
}
_end_desktop_test() {
  [[ -n "${probe_pid:-}" ]] && kill "$probe_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
start_probe_steps() {
  start_process murla "$1" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$2" "${@:3}" \
    >"$work/murla.log" 2>&1
  probe_pid=$!
}
# Compares a value with the expected one and shows both when they differ.
same() { [[ "$1" == "$2" ]] || { echo "  expected: $2"; echo "  got:      $1"; return 1; }; }
# Waits until the shell condition holds, up to TENTHS/10 s (10 s).
wait_until() {
  local i
  for ((i = 0; i < ${2:-100}; i++)); do eval "$1" && return 0; pause_tenth; done
  echo "  waited $(_tenths_as_seconds "${2:-100}") s until: $1"
  return 1
}
# Step N's value at a jq path, raw or compact.
step() { jq -r "$2" "$work/r.$1"; }
list() { jq -c "$2" "$work/r.$1"; }
after_step() {
  local n="$1"; shift
  if ! wait_for_file "$work/r.$n"; then fail "step $n gave no answer"; return 1; fi
  "$@"
  touch "$work/d.$n"
}
end_probe_steps() {
  check "the probe finished its steps" wait_for_file "$work/r"
  touch "$work/d"
  wait "$probe_pid"
  check "murla exited 0" test $? -eq 0
  probe_pid=""
}
# Murla's diagnostic log (every change of the overlay has a line there).
diag_log() { cat "$data/logs/murla.log" 2>/dev/null; }
# The overlay page hides the prepared overlay at its boot and again when its
# voice runtime publishes the idle state: from then on the runtime takes
# toggles, and a step may show the overlay without the runtime hiding it.
hides_since_last_start() { diag_log | awk '/create_overlay OK/ {n = 0} /idle-hidden/ {n++} END {print n + 0}'; }
overlay_runtime_started() { wait_until '(($(hides_since_last_start) >= 2))' "${1:-300}"; }
# A private Xvfb with no window manager, for tests of one X client: its
# process id in xvfb_pid, DISPLAY exported; its files in $work.
start_bare_xvfb() {
  start_process Xvfb Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log"
  # shellcheck disable=SC2034  # read by the sourcing test
  xvfb_pid=$!
  wait_until '[[ -s "$work/display" ]]' 200 || { echo "Xvfb gave no display: $(cat "$work/xvfb.log")"; return 1; }
  DISPLAY=":$(tr -d '\n' <"$work/display")"
  export DISPLAY
}
# The windows `xdotool search ARGS...` finds, a decimal id a line; fails when
# it finds none. xdotool walks the window tree, and when another client's
# window goes away during the walk (Murla's come and go while it starts) it
# stops at the X error (BadWindow) and prints nothing, as if no window
# matched. Such a walk is made again, for 10 s at most.
search_windows() {
  local found walks=0 until=$((SECONDS + 10))
  while :; do
    found="$(xdotool search "$@" 2>&1)"
    walks=$((walks + 1))
    [[ "$found" == *"X Error of failed request"* ]] || break
    if ((SECONDS >= until)); then
      echo "  xdotool search $*: an X error ended each of $walks walks in 10 s" >&2
      return 1
    fi
  done
  found="$(grep -E '^[0-9]+$' <<<"$found" || true)"
  [[ -n "$found" ]] && printf '%s\n' "$found"
}
# The overlay window while it is mapped; its place, size and depth as
# "X,Y WxH depth D".
overlay_window() { search_windows --onlyvisible --name '^Murla Overlay$' | head -1; }
geometry() {
  xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /Width/ {w=$2}
    /Height/ {h=$2} /Depth/ {d=$2} END {gsub(/ /, "", x); gsub(/ /, "", y); gsub(/ /, "", w); gsub(/ /, "", h);
    gsub(/ /, "", d); print x "," y " " w "x" h " depth " d}'
}
# The window that has the focus, as 0x… hex.
active_window() { xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}'; }
# Gives WINDOW the focus and waits (10 s at most) until it has it; a window
# that vanished fails instead of waiting for ever.
activate_window() {
  timeout 10 xdotool windowactivate --sync "$1" 2>/dev/null && return 0
  echo "  waited 10 s for the window $1 to take the focus"
  return 1
}
# Installs the build tree BUILD into ~/.local of this test's HOME, as a user
# would: the prefix in $prefix, the installed program in $murla.
install_into_home() {
  prefix="$HOME/.local"
  # shellcheck disable=SC2034  # read by the sourcing test
  murla="$prefix/bin/murla"
  cmake --install "$1" --prefix "$prefix" >"$work/install.log" 2>&1 && return 0
  echo "FAIL: cmake --install"
  cat "$work/install.log"
  return 1
}
# Starts MURLA once so that it creates its store in $data, then ends it.
create_store() {
  start_process murla-first-launch "$1" >"$work/first-launch.log" 2>&1
  local pid=$! i
  for ((i = 0; i < 300; i++)); do
    [[ -n "$(sqlite3 "$data/murla.db" 'SELECT max(version) FROM schema_migrations' 2>/dev/null)" ]] && break
    pause_tenth
  done
  sleep 1
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  [[ -n "$(sqlite3 "$data/murla.db" 'SELECT max(version) FROM schema_migrations' 2>/dev/null)" ]] ||
    { cat "$work/first-launch.log"; return 1; }
}
# Stores settings as the pages would: set_settings KEY JSON [KEY JSON ...].
set_settings() {
  local now_ms values=""
  now_ms="$(date +%s%3N)"
  while (($# >= 2)); do
    values+="${values:+, }('$1', '${2//\'/\'\'}', $now_ms)"
    shift 2
  done
  sqlite3 "$data/murla.db" "INSERT OR REPLACE INTO app_settings(key, value_json, updated_at) VALUES $values"
}
