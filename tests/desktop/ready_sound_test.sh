#!/usr/bin/env bash
# The ready sound on the real desktop: the desktop, keyring, workspace server
# (scripted recogniser) and virtual microphone of dictation_e2e.sh, with
# Murla's web engine playing to the virtual speaker (a null sink of its own,
# made the default sink), whose monitor is recorded from before Murla starts.
#
# With the ready sound switched on (its default) a dictation must play one
# short, quiet tone on the speaker, after the page's first captured frame
# (the page's mark), and nothing before; after the switch was turned off, a
# dictation must play nothing, and nothing else plays at any time. A tone
# played when the microphone is asked for, before its first frame, would
# arrive before that frame as long as the microphone's opening takes longer
# than a tone's way to the speaker: the test prints both.
#
#   ready_sound_test.sh PROBE MURLA XTEST-KEY SERVER REPO
set -uo pipefail
probe="$1"
murla="$2"
inject="$3"
server="$4"
repo="$5"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"
source "$here/lib/e2e_session.sh"

recorder_pid=""
start_e2e_session "$server" scripted || exit 1
stop_recorder() {
  [[ -n "$recorder_pid" ]] && kill "$recorder_pid" 2>/dev/null && wait "$recorder_pid" 2>/dev/null
  recorder_pid=""
}
trap 'stop_recorder; _end_e2e_session' EXIT
control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d '{"scripts":[{"revisions":["ready"],"final":"Ready."},{"revisions":["quiet"],"final":"Quiet."}]}' -o /dev/null
prepare_murla "$murla" || exit 1
use_virtual_speaker || { echo "FAIL: no virtual speaker"; exit 1; }
# An idle null sink renders in steps of seconds, which can cut the start off a
# short sound on a busy machine: silence keeps the speaker rendering, as a
# sound card does.
keep_sink_live "$VIRTUAL_SPEAKER_SINK" || { echo "FAIL: the speaker could not be kept live"; exit 1; }

recording="$work/speaker.raw"
start_process recorder python3 "$here/lib/sink_recorder.py" record "$VIRTUAL_SPEAKER_SINK" "$recording"
recorder_pid=$!
wait_until '[[ -s "$recording.times" ]]' 100 || { echo "FAIL: the speaker's monitor was not recorded"; exit 1; }

# The pages' console goes to the log: the ready sound reports its failures there.
MURLA_WEB_CONSOLE=1 start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$here/ready_sound_steps.js" \
  --probe-window overlay >"$work/murla.log" 2>&1
probe_pid=$!
wait_for_file "$work/r.1" 600 || { echo "FAIL: the overlay window did not answer"; tail -n 40 "$work/murla.log"; exit 1; }
check "the steps run in the overlay window" test "$(jq -r .window "$work/r.1")" = overlay

# dictate STEP: lets step STEP start (it waits for the capture to run),
# taps, waits for step STEP, taps again after a second and lets the step
# after it wait for the outcome. Sets tap_at, open_at (the microphone asked
# for), running_at (its first frame in the page) and stop_at, wall-clock ms.
dictate() {
  touch "$work/d.$(($1 - 1))"
  sleep 0.3
  tap_at="$("$inject" 191 tap --time)"
  wait_for_file "$work/r.$1" 600 || return 1
  open_at="$(jq -r .captureOpen "$work/r.$1")"
  running_at="$(jq -r .captureRunning "$work/r.$1")"
  sleep 1
  stop_at="$("$inject" 191 tap --time)"
  touch "$work/d.$1"
  [[ "$running_at" != null ]]
}
# No field has the focus: the text goes to the overlay's card.
ended() { [[ "$(jq -r .outcome "$1")" =~ ^(final|fallback)$ ]]; }

check "the first dictation's capture ran" dictate 2
on=("$tap_at" "$open_at" "$running_at" "$stop_at")
wait_for_file "$work/r.3" 600 || fail "the first dictation did not end"
check "the first dictation ended with its text" ended "$work/r.3"
check "the switch was turned off" test "$(jq -r .stored "$work/r.3")" = stored
check "the second dictation's capture ran" dictate 4
off=("$tap_at" "$open_at" "$running_at" "$stop_at")
wait_for_file "$work/r.5" 600 || fail "the second dictation did not end"
check "the second dictation ended with its text" ended "$work/r.5"
sleep 1
touch "$work/d.5" "$work/d"
wait_process "$probe_pid"
probe_pid=""
stop_recorder

sounds="$(python3 "$here/lib/sink_recorder.py" sounds "$recording" | jq -sc .)"
echo "sounds on the speaker: $sounds"
echo "times (tap, microphone asked for, its first frame in the page, stop): switched on ${on[*]}, switched off ${off[*]}"
numbers() { local v; for v in "$@"; do [[ "$v" =~ ^[0-9]+(\.[0-9]+)?$ ]] || return 1; done; }
if ! numbers "${on[@]}" "${off[@]}"; then
  fail "the dictations' times are missing"
else
  # sounds_between A B: the sounds whose onset lies between A and B.
  sounds_between() { jq -c --argjson a "$1" --argjson b "$2" '[.[] | select(.onset > $a and .onset < $b)]' <<<"$sounds"; }
  ready="$(sounds_between "${on[2]}" "${on[3]}")"
  echo "info: the microphone's first frame came $(jq -n --argjson o "${on[1]}" --argjson r "${on[2]}" '$r - $o | round') ms" \
    "after it was asked for, the ready tone $(jq -c --argjson r "${on[2]}" '[.[] | .onset - $r | round]' <<<"$ready") ms after that frame"
  check "one sound after the first frame of the dictation switched on, before its stop" jq_holds 'length == 1' <<<"$ready"
  check "it is the ready tone (880 Hz)" jq_holds '.[0].frequencyHz > 850 and .[0].frequencyHz < 910' <<<"$ready"
  # The tone is 120 ms; the speaker's recording may lose a few ms at its ends.
  check "it is short, and whole (100 to 200 ms)" jq_holds '.[0].durationMs >= 100 and .[0].durationMs <= 200' <<<"$ready"
  check "it is quiet (peak under a quarter of full scale)" jq_holds '.[0].peak < 8192' <<<"$ready"
  check "nothing played before the first frame of the dictation switched on" \
    jq_holds 'length == 0' <<<"$(sounds_between 0 "${on[2]}")"
  check "nothing played after that dictation's stop, in the dictation switched off included" \
    jq_holds 'length == 0' <<<"$(sounds_between "${on[3]}" 1e15)"
fi

if ((failures > 0)); then
  echo "--- murla log"; tail -n 40 "$work/murla.log"
fi
echo "desktop.ready_sound: $failures failed checks"
((failures == 0))
