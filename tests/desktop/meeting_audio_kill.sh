#!/usr/bin/env bash
# A meeting killed while it writes its audio file keeps that audio, and a
# permanent deletion leaves no audio file of a meeting behind, for real: the
# desktop, keyring, workspace server and virtual microphone of
# meeting_e2e.sh. A stored recoverable meeting is continued with its audio
# file on, speech is played, and Murla is killed while the segment's
# ".wav.partial" file grows. At the next start the partial file is the
# segment's recorded ".wav" with every byte its header had acknowledged, and
# the files of meetings that are gone are swept away; the meetings page
# offers the segment's audio and its permanent deletion removes every file
# of the meeting, as it does for a meeting whose only file is an unfinished
# one that no segment records.
#
#   meeting_audio_kill.sh PROBE MURLA SERVER REPO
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
source "$here/lib/e2e_session.sh"

start_e2e_session "$server" scripted || exit 1
audio="$data/meetings/audio"
make_speech_wav "we agreed on the budget for next quarter and the launch moves to may" "$work/speech.wav" ||
  { echo "FAIL: no speech file"; exit 1; }
check "the scripted recogniser takes its answer" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d '{"scripts":[{"revisions":["we agreed"],"final":"We agreed on the budget."}]}' -o /dev/null
prepare_murla "$murla" || exit 1
cp "$here/step_helpers.js" "$work/"

# The data bytes a WAV header declares (offset 40, little-endian).
declared_bytes() { od -An -tu4 -j40 -N4 "$1" 2>/dev/null | tr -d ' '; }

# --- The first run: record, then kill while the file grows.
cp "$here/meeting_audio_kill_steps.js" "$work/record_steps.js"
MURLA_WEB_CONSOLE=1 "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$work/record_steps.js" \
  >"$work/murla-1.log" 2>&1 &
probe_pid=$!
step_answer() { wait_for_file "$work/$1" 900 || { fail "step $1 did not answer"; return 1; }; }
step_answer r.1 && touch "$work/d.1"
recorded_id="$(jq -r .recorded "$work/r.1" 2>/dev/null)"
silent_id="$(jq -r .silent "$work/r.1" 2>/dev/null)"
if step_answer r.2; then
  check "the meeting records its new segment with the audio file on" \
    jq_holds '.status == "recording" and .segmentIndex == 1 and .audio == true' "$work/r.2"
fi
partial="$audio/$recorded_id-1.wav.partial"
play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
# At least two of the writer's batches (32,000 bytes each) are acknowledged.
check "the segment's partial file holds acknowledged audio" \
  wait_until '[[ "$(declared_bytes "$partial")" -ge 64000 ]]' 600
kill -KILL "$probe_pid" 2>/dev/null
wait "$probe_pid" 2>/dev/null
probe_pid=""
acknowledged="$(declared_bytes "$partial")"
echo "killed with $acknowledged acknowledged bytes in $(stat -c %s "$partial" 2>/dev/null) bytes on disk"
check "the kill left the partial file" test -f "$partial"

# Left behind by earlier runs: the files of a meeting the store no longer
# holds, and an unfinished file of the meeting that never recorded, whose
# header was cut short (so no start-up can finish it).
gone="$(cat /proc/sys/kernel/random/uuid)"
cp "$partial" "$audio/$gone-0.wav"
cp "$partial" "$audio/$gone-3.wav.partial"
head -c 30 "$partial" >"$audio/$silent_id-0.wav.partial"
touch "$audio/notes.txt"

# --- The next run: the kept audio, and the permanent deletions on the page.
cp "$here/meeting_audio_kill_recover_steps.js" "$work/recover_steps.js"
MURLA_WEB_CONSOLE=1 "$probe" --probe-out "$work/v" --probe-done "$work/vd" --probe-steps "$work/recover_steps.js" \
  >"$work/murla-2.log" 2>&1 &
probe_pid=$!
final="$audio/$recorded_id-1.wav"
if step_answer v.1; then
  check "the interrupted segment records its audio file" \
    jq_holds --arg path "$final" '.recorded.segments[] | select(.segmentIndex == 1) | .audioFilePath == $path' "$work/v.1"
  check "the partial file became the segment's file" test -f "$final" -a ! -e "$partial"
  check "the file holds every acknowledged byte ($(declared_bytes "$final") of $acknowledged)" \
    test "$(declared_bytes "$final")" = "$acknowledged" -a "$(stat -c %s "$final" 2>/dev/null)" = "$((acknowledged + 44))"
  check "the file holds sound, not silence" test "$(tail -c +45 "$final" | tr -d '\0' | wc -c)" -gt 4000
  check "the files of the meeting that is gone were swept" test ! -e "$audio/$gone-0.wav" -a ! -e "$audio/$gone-3.wav.partial"
  check "a file that is not Murla's stays" test -e "$audio/notes.txt"
  touch "$work/vd.1"
fi

# The page asks with the native warning dialog; its button is pressed over
# the accessibility bus, as a user would click it.
press_dialog_button() { /usr/bin/python3 "$here/lib/dialog.py" press "$1"; }
no_file_of() { ! compgen -G "$audio/$1-*" >/dev/null; }
for n in 2 3; do
  id="$recorded_id"
  [[ "$n" == 3 ]] && id="$silent_id"
  check "the confirmation's button is pressed (step $n)" press_dialog_button "永久删除并取消"
  step_answer "v.$n" || continue
  echo "step $n: $(cat "$work/v.$n")"
  if [[ "$n" == 2 ]]; then
    check "the page offers the kept segment audio" jq_holds '.chips == ["第 2 段录音"]' "$work/v.2"
  fi
  check "the page says the meeting was deleted (step $n)" jq_holds '.message == "本机已删除，云端删除待完成"' "$work/v.$n"
  check "no audio file of the meeting is left (step $n): $(find "$audio" -maxdepth 1 -name "$id-*" | wc -l)" no_file_of "$id"
  check "the meeting's rows are gone (step $n)" \
    test "$(sqlite3 -cmd '.timeout 5000' "$data/murla.db" "SELECT count(*) FROM meeting_sessions WHERE id = '$id'")" = 0
  touch "$work/vd.$n"
done
touch "$work/vd"
wait "$probe_pid" 2>/dev/null
probe_pid=""

if [[ "$failures" != 0 ]]; then
  ls -la "$audio"
  for log in murla-1 murla-2; do
    echo "--- $log.log"
    grep -v '^dbus-daemon' "$work/$log.log" | tail -n 60
  done
fi
echo "desktop.meeting_audio_kill: $failures failed checks"
[[ "$failures" == 0 ]]
