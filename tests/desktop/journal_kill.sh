#!/usr/bin/env bash
# The journal and its synchronisation across restarts and kills, for real:
# the desktop, keyring, workspace server (scripted recogniser), virtual
# microphone and text target of dictation_e2e.sh.
#
# 1. A first run leaves a finished session of 379 events the workspace never
#    got, and 32 sessions deleted for good whose workspace deletion is still
#    to do.
# 2. The next start meets a workspace that takes far longer to answer those
#    deletions than its start-up sync waits (each runs into the 20 s request
#    time-out): the trigger key still works as soon as the overlay is up, and
#    a dictation ends with its text in the target. Then Murla is killed.
# 3. One ordinary start uploads the whole finished session, batch after
#    batch.
# 4. Dictations with their transcript uploads, killed at random points
#    (recording, waiting for the final, uploading), run after run; after
#    every kill the journal still holds every event it held before.
# 5. A last start uploads what the kills left: the workspace then holds
#    every journaled event of every session, in order, and nothing else.
#
#   journal_kill.sh PROBE MURLA TEXT-TARGET XTEST-KEY SERVER REPO [KILLS]
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
inject="$4"
server="$5"
repo="$6"
kills="${7:-${MURLA_JOURNAL_KILLS:-8}}"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"
source "$here/lib/e2e_session.sh"

start_e2e_session "$server" scripted || exit 1
scripted_text="Please send the report to the team tomorrow."
make_speech_wav "please send the report to the team tomorrow" "$work/speech.wav" || { echo "FAIL: no speech file"; exit 1; }
# One transcript revision per 100 ms of audio: many journal events, each
# followed by an upload.
revisions="$(jq -cn '[range(1; 31) | "please send the report \(.)"]')"
check "the scripted recogniser takes its answer" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d "{\"scripts\":[{\"revisions\":$revisions,\"final\":\"$scripted_text\"}]}" -o /dev/null
prepare_murla "$murla" || exit 1
cp "$here/step_helpers.js" "$here/journal_kill_steps.js" "$here/journal_kill_seed_steps.js" "$work/"
db() { sqlite3 -cmd '.timeout 5000' "$data/murla.db" "$@"; }

# Runs the probe on a steps file: run NAME STEPS [WINDOW]; its answers are
# $work/NAME.N, its log $work/NAME.log.
run() {
  local name="$1" steps="$2" window="${3:-overlay}"
  "$probe" --probe-out "$work/$name" --probe-done "$work/$name-done" --probe-steps "$work/$steps" --probe-window "$window" \
    >"$work/$name.log" 2>&1 &
  probe_pid=$!
}
answered() { wait_for_file "$work/$1" "${2:-900}"; }
kill_murla() {
  kill -KILL "$probe_pid" 2>/dev/null
  wait "$probe_pid" 2>/dev/null
  probe_pid=""
}
end_run() {
  touch "$work/$1-done"
  wait "$probe_pid" 2>/dev/null
  probe_pid=""
}
dictate() {
  "$inject" 191 tap
  sleep 1.5
  play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
  sleep 0.7
  "$inject" 191 tap
}
field() { cat "$work/field" 2>/dev/null; }

# --- 1. The seeding run.
run seed journal_kill_seed_steps.js
answered seed.1 600 && touch "$work/seed-done.1"
if answered seed.2; then
  check "a finished session of 379 events is journaled" \
    jq_holds '.finishedStatus.highestLocalSeq == 379 and .finishedStatus.state == "completed"' "$work/seed.2"
  check "32 sessions wait for their workspace deletion" \
    jq_holds '.deleted | length == 32 and all(. == "local_deleted_cloud_pending")' "$work/seed.2"
fi
finished="$(jq -r .finished "$work/seed.2" 2>/dev/null)"
end_run seed
remote_count() { control "$base/__control/transcripts/$1" | jq '.events | length'; }
check "nothing of it reached the workspace yet ($(remote_count "$finished") events)" test "$(remote_count "$finished")" = 0

# --- 2. A workspace that answers the deletions later than any request waits.
check "the workspace holds back its answers to deletions" control -X POST "$base/__control/faults" \
  -H 'Content-Type: application/json' -o /dev/null \
  -d '{"faults":[{"method":"DELETE","path":"/api/v1/transcript-sessions/","path_is_prefix":true,"delay_ms":120000}]}'
run slow journal_kill_steps.js
if answered slow.1 600; then
  # The text target takes the focus once Murla's windows are up.
  check "the text target has the focus" start_text_target --text-file "$work/field"
  sleep 1
  dictate
  check "the dictation's text is in the target although the start-up sync still waits" \
    wait_until '[[ "$(field)" == "$scripted_text" ]]' 400
  check "the start-up sync had begun the deletions" \
    test "$(control "$base/__control/requests" | jq '[.requests[] | select(.method == "DELETE")] | length')" -ge 1
  check "none of them was confirmed yet" \
    test "$(db "SELECT count(*) FROM transcript_deletion_outbox")" = 32
else
  fail "the overlay did not come up"
fi
kill_murla
control -X DELETE "$base/__control/faults" -o /dev/null

# --- 3. One ordinary start: the deletions, then the whole finished session.
run whole journal_kill_steps.js
answered whole.1 600 || fail "the overlay did not come up"
check "one start uploads all 379 events of the finished session" \
  wait_until '[[ "$(remote_count "$finished")" == 379 ]]' 600
echo "the finished session on the workspace after one start: $(remote_count "$finished") of 379 events"
check "the workspace deletions were all confirmed" wait_until '[[ "$(db "SELECT count(*) FROM transcript_deletion_outbox")" == 0 ]]' 300
end_run whole

# --- 4. Dictations killed at random points, run after run.
# Every retained session's events, "session seq id", sorted.
local_events() { db "SELECT e.session_id || ' ' || e.event_seq || ' ' || e.event_id FROM input_journal_events e \
  JOIN input_sessions s USING (session_id) WHERE s.deletion_state = 'retained' ORDER BY 1" | sort; }
local_events >"$work/events.0"
lost=0
for i in $(seq "$kills"); do
  run "kill$i" journal_kill_steps.js
  if ! answered "kill$i.1" 600; then
    fail "run $i: the overlay did not come up"
    kill_murla
    continue
  fi
  # A kill somewhere between the start of the recording and a while after
  # the final: while recording, while waiting for the final, while the
  # transcript uploads run, or after all of it.
  delay="$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.1f", rand() * 6 }')"
  "$inject" 191 tap
  sleep 1.5
  play_into_virtual_mic "$work/speech.wav" &
  player=$!
  sleep "$delay"
  if ((i % 3 != 0)); then
    "$inject" 191 tap
    sleep "$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.1f", rand() * 3 }')"
  fi
  kill_murla
  wait "$player" 2>/dev/null
  local_events >"$work/events.$i"
  missing="$(comm -23 "$work/events.$((i - 1))" "$work/events.$i" | wc -l)"
  lost=$((lost + missing))
  echo "kill $i after ${delay}s: $(wc -l <"$work/events.$i") journaled events, $missing of the earlier ones missing"
done
check "no journaled event was lost across $kills kills" test "$lost" = 0

# --- 5. The last start uploads what the kills left.
run last journal_kill_steps.js
answered last.1 600 || fail "the overlay did not come up"
unsynced() { db "SELECT count(*) FROM input_sessions WHERE deletion_state = 'retained' AND highest_remote_ack_seq < highest_local_seq"; }
check "every retained session is acknowledged in full ($(unsynced) are not)" wait_until '[[ "$(unsynced)" == 0 ]]' 900
total=0
differs=0
for session in $(db "SELECT session_id FROM input_sessions WHERE deletion_state = 'retained'"); do
  db "SELECT event_seq || ' ' || event_id FROM input_journal_events WHERE session_id = '$session' ORDER BY event_seq" >"$work/local"
  control "$base/__control/transcripts/$session" | jq -r '.events | sort_by(.event_seq)[] | "\(.event_seq) \(.event_id)"' >"$work/remote"
  total=$((total + $(wc -l <"$work/local")))
  if ! cmp -s "$work/local" "$work/remote"; then
    differs=$((differs + 1))
    echo "session $session: $(wc -l <"$work/local") journaled, $(wc -l <"$work/remote") on the workspace"
  fi
done
echo "$kills kills; $total journaled events in $(db "SELECT count(*) FROM input_sessions WHERE deletion_state = 'retained'") sessions"
check "the workspace holds exactly the journaled events of every session" test "$differs" = 0
end_run last

if [[ "$failures" != 0 ]]; then
  for log in slow whole last; do
    [[ -f "$work/$log.log" ]] || continue
    echo "--- $log.log"
    grep -v '^dbus-daemon' "$work/$log.log" | tail -n 40
  done
fi
echo "desktop.journal_kill: $failures failed checks"
[[ "$failures" == 0 ]]
