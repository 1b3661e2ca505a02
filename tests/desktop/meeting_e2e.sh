#!/usr/bin/env bash
# A meeting continued from the meetings page, for real: the desktop, keyring,
# workspace server and virtual microphone of dictation_e2e.sh. A meeting left
# recoverable is stored; the meetings page continues it; two phrases are spoken
# over and over while the server drops the meeting's connection once (the
# controller reconnects); the meeting window's controls pause, continue and stop it.
# Then the store holds the meeting completed with its new segments, the
# segment audio files hold the acknowledged audio, and the meetings page
# lists it. Finally Murla is killed while the meeting records: at the next
# start the meeting is recoverable and continues as a new segment.
#
#   meeting_e2e.sh PROBE MURLA SERVER REPO
set -uo pipefail
probe="$(realpath "$1")"
murla="$(realpath "$2")"
server="$(realpath "$3")"
repo="$(realpath "$4")"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"

work="$(mktemp -d)"
server_pid=""
probe_pid=""
talk_pid=""
stop_talking() {
  [[ -n "$talk_pid" ]] && kill "$talk_pid" 2>/dev/null && wait "$talk_pid" 2>/dev/null
  talk_pid=""
}
cleanup_all() {
  stop_talking
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  stop_virtual_mic
  stop_accessible_desktop
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
start_accessible_desktop "$work" || exit 1
trap cleanup_all EXIT
data="$HOME/.local/share/com.murla.desktop"

start_session_keyring || { echo "FAIL: gnome-keyring did not start"; exit 1; }

# The phrase, spoken by Festival.
make_speech_wav "we agreed on the budget for next quarter" "$work/one.wav" || { echo "FAIL: no speech file"; exit 1; }
make_speech_wav "the launch moves to the second week of may" "$work/two.wav" || { echo "FAIL: no speech file"; exit 1; }
# Both phrases twenty times over, about 106 s of speech without a gap.
sox "$work/one.wav" "$work/two.wav" "$work/talk.wav" repeat 19 || { echo "FAIL: no speech file"; exit 1; }

# The workspace server on a free port, with its test control endpoint.
recognizer=scripted
start_workspace_server "$server" "$recognizer" || exit 1

# The enrolled device.
enroll_device_into_keyring

check "the scripted recogniser takes its answers" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d '{"scripts":[{"revisions":["we agreed"],"final":"We agreed on the budget."},{"revisions":["the launch"],"final":"The launch moves."},{"final":"After the pause."},{"final":"After the restart."}]}' -o /dev/null

# The first launch creates the store; then F13 (keycode 191 under Xvfb's
# evdev keymap) is committed as the trigger key and the backend origin is
# the server's loopback address, as the setup page and the team settings
# would store them.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$base\"" ||
  { echo "FAIL: the settings were not written"; exit 1; }

start_virtual_mic || { echo "FAIL: no virtual microphone"; exit 1; }


# The meeting's first connection is dropped by the server after 200 frames
# (one frame per 20 ms block of the capture: about 4 s, while the phrases
# play).
check "the server takes the dropped-connection fault" control -X POST "$base/__control/faults" -H 'Content-Type: application/json' \
  -d '{"faults":[{"path":"/api/v1/transcription/stream","drop_after_meeting_frames":200,"times":1}]}' -o /dev/null

MURLA_WEB_CONSOLE=1 start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" \
  --probe-steps "$here/meeting_e2e_steps.js" >"$work/murla.log" 2>&1
probe_pid=$!
# The speech runs from before the meeting records until its dropped connection
# is replaced, so that both connections hear it. The drop is counted from the
# start of the first connection; a phrase played only once the meeting records
# can begin seconds late on a loaded machine, and once missed that whole
# connection.
timeout 300 paplay --device="$VIRTUAL_MIC_SINK" "$work/talk.wav" &
talk_pid=$!
answered() { # N [PREFIX]: waits for step N's answer (RESULT file PREFIX, r by default)
  wait_for_file "$work/${2:-r}.$1" 900 || { fail "step $1 of ${2:-r} did not answer"; return 1; }
}
step() { # N: waits for step N's answer, then lets step N+1 start
  answered "$1" && touch "$work/d.$1"
}
step_of() { # PREFIX N: the same for the run whose RESULT file is PREFIX and whose DONE file is PREFIXd
  answered "$2" "$1" && touch "$work/${1}d.$2"
}
step 1 && check "the recoverable meeting is stored" test "$(jq -r .status "$work/r.1")" = recoverable
meeting_id="$(jq -r .meetingId "$work/r.1")"
step 2 && check "the overlay window listens to the meeting snapshots" test "$(jq -r .window "$work/r.2")" = overlay
step 3 && check "the meetings page continued it" test "$(jq -r .clicked "$work/r.3")" = "$meeting_id"
answered 4 && check "the meeting records into a new segment" test "$(jq -r .segmentIndex "$work/r.4")" = 1
check "the meeting pill's clock ran while the meeting recorded ($(jq -c .clock "$work/r.4"))" \
  test "$(jq -r .clockAdvance "$work/r.4")" -ge 2
# The reconnected meeting stores its next segment; it hears two more seconds of speech.
reconnected_segments() {
  sqlite3 -cmd '.timeout 5000' "$data/murla.db" \
    "SELECT count(*) FROM meeting_segments WHERE meeting_id = '$meeting_id' AND segment_index >= 2"
}
check "the meeting stores the segment of its new connection" wait_until '[[ "$(reconnected_segments)" -ge 1 ]]' 600
check "the speech still plays" kill -0 "$talk_pid"
sleep 2
stop_talking
sleep 1
touch "$work/d.4"
if step 5; then
  r() { jq -c "$1" "$work/r.5"; }
  check "the meeting reconnected, paused, continued and completed" \
    jq_holds '.statuses | index("recording") as $r | ($r != null) and ((.[$r:] | index("reconnecting")) != null) and (index("paused") != null) and (.[-1] == "completed")' "$work/r.5"
  check "the meeting has its new segments" test "$(r '.detail.segments | length')" -ge 3
  check "the stored meeting is completed" test "$(r .detail.session.status)" = '"completed"'
  control "$base/__control/audio" >"$work/audio.json"
  check "the server heard two connections of the meeting" test "$(jq '[.sessions[] | select(.session_id | startswith("'"$meeting_id"'"))] | length' "$work/audio.json")" -ge 2
  # Every audio file is a WAV; the two segments the phrases were spoken in
  # hold more than a second of sound, and never more than the server received.
  for path in $(jq -r '.detail.segments[] | .audioFilePath // empty' "$work/r.5"); do
    check "the segment audio $(basename "$path") is a WAV" bash -c "head -c 4 '$path' | grep -q RIFF"
  done
  for index in 1 2; do
    path="$(jq -r ".detail.segments[] | select(.segmentIndex == $index) | .audioFilePath // empty" "$work/r.5")"
    segment_id="$(jq -r ".detail.segments[] | select(.segmentIndex == $index) | .id" "$work/r.5")"
    data_bytes=0
    check "segment $index has its audio file" test -f "$path"
    [[ -f "$path" ]] || continue
    data_bytes=$(($(stat -c %s "$path") - 44))
    received="$(jq --arg id "$segment_id" '[.sessions[] | select(.session_id == $id) | .bytes] | add // 0' "$work/audio.json")"
    check "segment $index's audio holds over a second" test "$data_bytes" -gt 32000
    check "segment $index's audio is not silence" test "$(tail -c +45 "$path" | tr -d '\0' | wc -c)" -gt 4000
    check "segment $index's audio is no more than the server received ($data_bytes of $received bytes)" test "$data_bytes" -le "$received"
  done
  # The second segment's connection stayed up until the stop, so the server
  # acknowledged all it received: its file holds that, within one frame.
  received="$(jq --arg id "$segment_id" '[.sessions[] | select(.session_id == $id) | .bytes] | add // 0' "$work/audio.json")"
  frame_bytes="$(jq --arg id "$segment_id" '[.sessions[] | select(.session_id == $id)] | (map(.bytes) | add) / (map(.frames) | add) | ceil' "$work/audio.json")"
  check "segment 2's audio is what the server acknowledged, within a frame ($data_bytes of $received bytes)" \
    test "$((received - data_bytes))" -le "$frame_bytes"
fi
check "the overlay window goes with the completed meeting" wait_until '[[ -z "$(overlay_window)" ]]' 100
step 6 && check "the meetings page, left open, lists the completed meeting" grep -q '已完成' "$work/r.6"
# The export: the save dialog opens with the proposed name, Return accepts it.
dialog_window() { search_windows --onlyvisible --name '^导出 Murla 数据$' | head -1; }
if check "the export opens the save dialog" wait_until '[[ -n "$(dialog_window)" ]]' 300; then
  sleep 1
  activate_window "$(dialog_window)"
  xdotool key --clearmodifiers Return
fi
if answered 7; then
  check "the page says the transcript was exported" test "$(jq -r .message "$work/r.7")" = "会议转写已导出"
  # A first save opens in the user's documents folder, else the home folder.
  exported="$(find "$HOME" -name "murla-*-meeting-*.txt" 2>/dev/null | head -1)"
  check "the export has the proposed name ($exported)" \
    bash -c "[[ '$(basename "$exported")' =~ ^murla-[0-9]{4}-[0-9]{2}-[0-9]{2}-meeting-${meeting_id: -12}\.txt\$ ]]"
  check "the export reads back the meeting's text" bash -c "grep -q 'earlier part of the meeting' '$exported' && grep -q 'The launch moves.' '$exported'"
fi
touch "$work/d"
wait "$probe_pid" 2>/dev/null
probe_pid=""

# Killed while it records: the next start leaves the meeting recoverable.
# The second stored meeting is continued once the new run's start-up
# recovery is done, then Murla is killed while it records.
later_id="$(jq -r .laterMeetingId "$work/r.1")"
check "the second meeting is stored recoverable" test "$(jq -r .laterStatus "$work/r.1")" = recoverable
meeting_status() { sqlite3 -cmd '.timeout 5000' "$data/murla.db" "SELECT status FROM meeting_sessions WHERE id = '$1'"; }
segment_count() { sqlite3 -cmd '.timeout 5000' "$data/murla.db" "SELECT count(*) FROM meeting_segments WHERE meeting_id = '$1'"; }
cp "$here/step_helpers.js" "$work/"
cat >"$work/again_steps.js" <<STEPS
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
return { continued: await continueMeeting("$later_id") };
STEPS
MURLA_WEB_CONSOLE=1 start_process murla "$probe" --probe-out "$work/k" --probe-done "$work/kd" \
  --probe-steps "$work/again_steps.js" >"$work/murla-2.log" 2>&1
probe_pid=$!
check "the second meeting records" wait_until "[[ \"\$(meeting_status '$later_id')\" == recording ]]" 600
sleep 2
kill -KILL "$probe_pid" 2>/dev/null
wait "$probe_pid" 2>/dev/null
probe_pid=""
segments_before="$(segment_count "$later_id")"
cat >"$work/recover_steps.js" <<'STEPS'
const invoke = (command, args) => window.__MURLA__.invoke(command, args || {});
await waitFor(() => sessionStorage.getItem("murla-meeting-startup-recovery") === "done");
location.hash = "#/meetings";
await waitFor(() => document.body.textContent.includes("个会议等待处理"));
const list = await invoke("meeting_list", { query: { status: "recoverable" } });
return { recoverable: list.map((m) => m.id), notice: document.body.textContent.includes("个会议等待处理") };
//--
const [first] = await window.__MURLA__.invoke("meeting_list", { query: { status: "recoverable" } });
return { continued: await continueMeeting(first.id) };
STEPS
MURLA_WEB_CONSOLE=1 start_process murla "$probe" --probe-out "$work/v" --probe-done "$work/vd" \
  --probe-steps "$work/recover_steps.js" >"$work/murla-3.log" 2>&1
probe_pid=$!
if step_of v 1; then
  check "after the kill the meeting is recoverable" jq_holds --arg id "$later_id" '.recoverable == [$id] and .notice' "$work/v.1"
  check "the stored segment of the killed run is kept as interrupted" test "$(sqlite3 -cmd '.timeout 5000' "$data/murla.db" \
    "SELECT status FROM meeting_segments WHERE meeting_id = '$later_id' ORDER BY segment_index DESC LIMIT 1")" = interrupted
  if step_of v 2; then
    check "the recovered meeting continues as a new segment" wait_until \
      "[[ \"\$(meeting_status '$later_id')\" == recording && \"\$(segment_count '$later_id')\" -gt $segments_before ]]" 600
  fi
fi
touch "$work/vd"
wait "$probe_pid" 2>/dev/null
probe_pid=""

if [[ "$failures" != 0 ]]; then
  for log in murla murla-2 murla-3; do
    [[ -f "$work/$log.log" ]] || continue
    echo "--- $log.log"
    grep -v '^dbus-daemon' "$work/$log.log" | tail -n 60
  done
fi
echo "desktop.meeting_e2e: $failures failed checks"
[[ "$failures" == 0 ]]
