# Sourced by the context test and benchmark: run_in_private_session re-runs
# the calling script inside its own D-Bus session; start_accessible_desktop
# then starts Xvfb with openbox and the accessibility bus, with a private
# HOME and runtime folder under $1, and makes GTK programs join the bus.
# stop_accessible_desktop ends what it started.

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
  start_virtual_display 1280x800x24 || return 1
  export HOME="$work/home"
  unset XDG_DATA_HOME XDG_CONFIG_HOME AT_SPI_BUS_ADDRESS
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
  for i in $(seq 100); do grep -q ready "$work/target.out" 2>/dev/null && return 0; sleep 0.1; done
  echo "the text target did not take the focus: $(cat "$work/target.err")"
  return 1
}
