# Sourced by the context, insertion and history page tests and the benchmark:
# run_in_private_session re-runs the calling script inside its own D-Bus
# session; start_accessible_desktop then starts Xvfb with openbox and the
# accessibility bus, with a private HOME and runtime folder under $1, and
# makes GTK programs join the bus. stop_accessible_desktop ends what it
# started (the display is 1280x800 unless $2 gives its size). start_target,
# text_of and caret_of start and read back the text targets of the insertion
# tests; open_command_fifo, toolkit_command and field_of talk to the toolkit
# targets (toolkit_target.py).

run_in_private_session() {
  if [[ -z "${MURLA_PRIVATE_SESSION:-}" ]]; then
    # The run inside the session records its own processes.
    [[ -n "${processes_dir:-}" ]] && rm -rf "$processes_dir"
    exec env MURLA_PRIVATE_SESSION=1 dbus-run-session -- bash "$@"
  fi
}

start_accessible_desktop() {
  local work="$1"
  source "$repo/scripts/lib/virtual_display.sh"
  start_virtual_display "${2:-1280x800x24}" || return 1
  export HOME="$work/home"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME AT_SPI_BUS_ADDRESS
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0
  start_process at-spi-bus-launcher /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1
  _accessible_bus_pid=$!
}

stop_accessible_desktop() {
  [[ -n "${_accessible_bus_pid:-}" ]] && kill "$_accessible_bus_pid" 2>/dev/null
  stop_virtual_display
}

# Starts the text target with these arguments and waits until its entry has
# the focus; its process id is left in $target_pid.
start_text_target() {
  start_process text-target "$target" "$@" >"$work/target.out" 2>"$work/target.err"
  target_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do grep -q ready "$work/target.out" 2>/dev/null && return 0; pause_tenth; done
  echo "the text target did not take the focus: $(cat "$work/target.err")"
  return 1
}

# The start of an insertion test run as `TEST PROBE TARGET REPO`: the probe,
# the text target and the repository in $probe, $target and $repo, the test
# re-run inside a private D-Bus session, checks.sh sourced, then
# start_insertion_desktop.
begin_insertion_test() {
  probe="$1"
  target="$2"
  repo="$3"
  run_in_private_session "$0" "$@"
  source "$repo/tests/desktop/checks.sh"
  start_insertion_desktop || exit 1
}

# A scratch folder $work, the accessible
# desktop, `pids` for the programs the test starts and the probe's process
# ($probe_pid), all ended when the test exits; `data` is Murla's data folder.
# Needs checks.sh.
start_insertion_desktop() {
  work="$(mktemp -d)"
  pids=()
  probe_pid=""
  start_accessible_desktop "$work" || return 1
  trap _end_insertion_desktop EXIT
  data="$HOME/.local/share/com.murla.desktop"
}
_end_insertion_desktop() {
  [[ -n "${probe_pid:-}" ]] && kill "$probe_pid" 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  stop_accessible_desktop
  rm -rf "$work"
}
# Murla started minimised by the probe on the steps file STEPS.
start_insertion_probe() {
  start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$1" --minimized \
    >"$work/murla.log" 2>&1
  probe_pid=$!
}
# The end of an insertion test called NAME: what the logs say when a check
# failed, the summary line, and the exit status.
end_insertion_test() {
  if [[ "$failures" != 0 ]]; then
    echo "--- murla log"; cat "$work/murla.log"
    local f
    for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
    for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done
    echo "--- diagnostic log"; cat "$data/logs/murla.log" 2>/dev/null
  fi
  echo "$1: $failures failed checks"
  [[ "$failures" == 0 ]]
}

# Starts the target NAME with the command that follows (an env prefix may
# come first), its output in $work/NAME.out, and waits until it prints
# "ready"; its process id is left in target_pid (and added to the array
# `pids`) and its first visible window in target_window.
start_target() {
  local name="$1"; shift
  start_process "$name" "$@" >"$work/$name.out" 2>"$work/$name.err"
  target_pid=$!
  pids+=("$target_pid")
  local i
  for ((i = 0; i < 100; i++)); do grep -q ready "$work/$name.out" 2>/dev/null && break; pause_tenth; done
  grep -q ready "$work/$name.out" 2>/dev/null || { echo "target $name did not take the focus"; return 1; }
  # shellcheck disable=SC2034  # read by the sourcing test
  target_window="$(search_windows --onlyvisible --pid "$target_pid" | head -1)"
  [[ -n "$target_window" ]] || { echo "target $name has no visible window"; return 1; }
}
# What the entry of a target started with --text-file $work/NAME.text holds,
# and its caret and selection bound ("CURSOR BOUND").
text_of() { cat "$work/$1.text" 2>/dev/null; }
caret_of() { cat "$work/$1.text.caret" 2>/dev/null; }

# A toolkit target NAME reads its commands from the FIFO $work/NAME.in and
# answers each with a line of $work/NAME.out. open_command_fifo NAME makes
# the FIFO and keeps it open for writing (so the target never sees its
# end); toolkit_command NAME COMMAND sends one and prints the answer;
# field_of NAME FIELD prints what the field holds.
declare -gA command_fd=()
open_command_fifo() {
  local fd
  mkfifo "$work/$1.in"
  exec {fd}<>"$work/$1.in"
  command_fd[$1]=$fd
}
toolkit_command() {
  local lines
  lines="$(wc -l <"$work/$1.out")"
  echo "$2" >&"${command_fd[$1]}"
  wait_until "[[ \$(wc -l <'$work/$1.out') -gt $lines ]]" 100 && tail -1 "$work/$1.out"
}
field_of() { toolkit_command "$1" values | jq -r --arg f "$2" '.[$f]'; }
