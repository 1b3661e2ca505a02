#!/usr/bin/env bash
# A web process that dies is replaced, for real: the desktop, keyring,
# workspace server, virtual microphone and text target of dictation_e2e.sh,
# with the scripted recogniser. Each web process runs in WebKit's sandbox
# (started by bubblewrap, in namespaces of its own: processes, network,
# mounts). Every web process of the running Murla is killed in turn; each time the window whose process died logs it and loads
# its page again. Then the main window's page is rendered again and a
# dictation from the trigger key to the text in the target works, the
# overlay's voice runtime having come back with its page.
#
#   web_process_restart.sh PROBE MURLA TEXT-TARGET XTEST-KEY SERVER REPO
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
inject="$4"
server="$5"
repo="$6"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"
source "$here/lib/e2e_session.sh"
source "$here/lib/process_memory.sh"

start_e2e_session "$server" scripted || exit 1
scripted_text="Please send the report to the team tomorrow."
make_speech_wav "please send the report to the team tomorrow" "$work/speech.wav" || { echo "FAIL: no speech file"; exit 1; }
check "the scripted recogniser takes its answer" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d "{\"scripts\":[{\"revisions\":[\"please send\"],\"final\":\"$scripted_text\"}]}" -o /dev/null
prepare_murla "$murla" || exit 1

start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$here/web_process_restart_steps.js" --probe-window overlay \
  >"$work/murla.log" 2>&1
probe_pid=$!
answered() { wait_for_file "$work/r.$1" 900 || { fail "step $1 gave no answer"; return 1; }; }
answered 1 || exit 1

# Murla's web processes, below it or below the bubblewrap it starts them
# with (the name is cut to 15 characters).
web_processes() {
  local pid
  for pid in $(process_tree "$probe_pid"); do
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == WebKitWebProces ]] && echo "$pid"
  done | sort -n
}
reloads() { grep -c "reloading its page" "$work/murla.log"; }
mapfile -t victims < <(web_processes)
echo "web processes: ${victims[*]}"
check "Murla runs a web process per window (${#victims[@]})" test "${#victims[@]}" -ge 2
check "Murla logs that its web processes run in WebKit's sandbox" \
  grep -q "The web processes run in WebKit's sandbox" "$work/murla.log"
# A web process in the sandbox: bubblewrap is its parent, and its processes,
# network and mounts are not Murla's.
sandboxed() { # PID
  local parent kind
  parent="$(ps -o ppid= -p "$1" | tr -d ' ')"
  [[ "$(cat "/proc/$parent/comm" 2>/dev/null)" == bwrap ]] || { echo "the parent of $1 is not bwrap"; return 1; }
  for kind in pid net mnt; do
    [[ "$(readlink "/proc/$1/ns/$kind")" != "$(readlink "/proc/$probe_pid/ns/$kind")" ]] ||
      { echo "web process $1 shares Murla's $kind namespace"; return 1; }
  done
}
for pid in "${victims[@]}"; do
  check "web process $pid runs in WebKit's sandbox" sandboxed "$pid"
done
for pid in "${victims[@]}"; do
  before="$(reloads)"
  kill -KILL "$pid"
  check "the window of web process $pid logs its death and reloads" wait_until "[[ \$(reloads) -gt $before ]]" 300
  check "a new web process takes its place" wait_until "[[ \$(web_processes | wc -l) -ge ${#victims[@]} ]] && ! kill -0 $pid 2>/dev/null" 300
done
grep "reloading its page" "$work/murla.log"
for window in main overlay; do
  check "the window '$window' reloaded its page" grep -q "the web process of the window '$window' crashed; reloading its page" "$work/murla.log"
done
touch "$work/d.1"

if answered 2; then
  check "the main window's page is rendered again" jq_holds '.window == "main" and .rendered' "$work/r.2"
  touch "$work/d.2"
fi
if answered 3; then
  check "the overlay runs a new page" \
    test "$(jq '.loadedAt > $first' --argjson first "$(jq .loadedAt "$work/r.1")" "$work/r.3")" = true
fi

# The dictation after the overlay's process was killed.
check "the text target has the focus" start_text_target --text-file "$work/field"
sleep 1
"$inject" 191 tap
sleep 1.5
play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
sleep 0.7
"$inject" 191 tap
touch "$work/d.3"
if answered 4; then
  for ((i = 0; i < 50; i++)); do [[ -n "$(cat "$work/field" 2>/dev/null)" ]] && break; pause_tenth; done
  check "the overlay listened and showed the final text" jq_holds '.states | index("listening") != null and index("final") != null' "$work/r.4"
  check "the field holds the recognised text" test "$(cat "$work/field" 2>/dev/null)" = "$scripted_text"
  check "one history record" test "$(jq '.history | length' "$work/r.4")" = 1
fi
touch "$work/d"
wait "$probe_pid" 2>/dev/null
probe_pid=""

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  grep -v '^dbus-daemon' "$work/murla.log" | tail -n 80
fi
echo "desktop.web_process_restart: $failures failed checks"
[[ "$failures" == 0 ]]
