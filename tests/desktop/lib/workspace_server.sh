# Sourced by the end-to-end desktop tests: the session's keyring, the
# workspace server on a free loopback port with its test control endpoint,
# and a device enrolled into that keyring where Murla looks for its
# credential. They use the test's $work folder and its check function.
#
#   start_session_keyring || exit 1                      # the session's keyring, unlocked with
#                                                         # $session_keyring_password
#   start_workspace_server SERVER RECOGNIZER || exit 1   # sets server_pid, base, invite
#   control ARGS...                                       # curl to /__control/ with the token
#   enroll_device_into_keyring                            # sets token

# The keyring of this session: unlocked with a non-empty password (an empty
# one makes the daemon ask with a prompt).
session_keyring_password="murla-e2e-keyring"
start_session_keyring() {
  # shellcheck disable=SC2154  # $work is the sourcing test's folder
  printf %s "$session_keyring_password" |
    run_process gnome-keyring-daemon gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.env"
}

start_workspace_server() {
  local server="$1" recognizer="$2" i
  # Secret files only this user may read: the server refuses others.
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$work/admin-password")
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$work/control-token")
  start_process workspace-server "$server" --listen 127.0.0.1:0 --data "$work/server-data" --admin-user admin \
    --admin-password-file "$work/admin-password" --create-invite --control-token-file "$work/control-token" \
    --recognizer "$recognizer" >"$work/server.out" 2>"$work/server.err"
  # shellcheck disable=SC2034  # read by the sourcing test
  server_pid=$!
  for ((i = 0; i < 300; i++)); do grep -q '^invite ' "$work/server.out" 2>/dev/null && break; pause_tenth; done
  base="$(sed -n 's|^listening on \(http://[^ ]*\)$|\1|p' "$work/server.out" | head -n 1)"
  invite="$(sed -n 's/^invite //p' "$work/server.out" | head -n 1)"
  if [[ -z "$base" || -z "$invite" ]]; then
    echo "FAIL: the workspace server did not start"
    cat "$work/server.err"
    return 1
  fi
}

control() { curl -sf --max-time 30 -H "X-Murla-Control-Token: $(cat "$work/control-token")" "$@"; }

# The invite exchanged for a credential, which goes into the keyring.
enroll_device_into_keyring() {
  token="$(curl -sf --max-time 30 -X POST "$base/api/v1/enrollment/exchange" -H 'Content-Type: application/json' \
    -d "{\"invite_code\":\"$invite\",\"user_name\":\"Dictation Test\",\"device_label\":\"e2e desktop\"}" | jq -r .token)"
  check "the invite code enrolls the device" test -n "$token" -a "$token" != null
  printf %s "$token" | secret-tool store --label="Murla workspace" service com.murla.desktop account workspace-token
  check "the credential is in the keyring" \
    test "$(secret-tool lookup service com.murla.desktop account workspace-token)" = "$token"
}
