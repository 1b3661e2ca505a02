# Sourced by end-to-end desktop tests, after accessible_desktop.sh (with
# run_in_private_session already called), checks.sh, virtual_mic.sh and
# workspace_server.sh: what every such test sets up before Murla runs.
#
#   start_e2e_session SERVER RECOGNIZER || exit 1
#       a work folder $work (kept with KEEP_WORK=1), the desktop with its
#       accessibility bus, the session keyring, the workspace server and the
#       device enrolled into the keyring; everything is undone on exit,
#       including $probe_pid, $target_pid and $server_pid when set
#   prepare_murla MURLA || exit 1
#       the store made by a first launch, F13 committed as the trigger key,
#       the server as the backend origin, and the virtual microphone
# $data is then Murla's data folder.

start_e2e_session() {
  local server="$1" recognizer="$2"
  work="$(mktemp -d)"
  server_pid=""
  probe_pid=""
  target_pid=""
  start_accessible_desktop "$work" || return 1
  trap _end_e2e_session EXIT
  # shellcheck disable=SC2034  # read by the sourcing test
  data="$HOME/.local/share/com.murla.desktop"
  start_session_keyring || { echo "FAIL: gnome-keyring did not start"; return 1; }
  start_workspace_server "$server" "$recognizer" || return 1
  enroll_device_into_keyring
}

_end_e2e_session() {
  [[ -n "${probe_pid:-}" ]] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  [[ -n "${target_pid:-}" ]] && kill "$target_pid" 2>/dev/null
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  stop_virtual_mic
  stop_accessible_desktop
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}

prepare_murla() {
  create_store "$1" || { echo "FAIL: the first launch created no store"; return 1; }
  # shellcheck disable=SC2154  # $base is set by start_workspace_server
  set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$base\"" ||
    { echo "FAIL: the settings were not written"; return 1; }
  start_virtual_mic || { echo "FAIL: no virtual microphone"; return 1; }
}
