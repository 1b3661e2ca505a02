#!/usr/bin/env bash
# The microphone capture in the real application: a PulseAudio server of the
# test's own with a virtual microphone plays Festival's speech; the capture
# code of the web UI, driven in the overlay window (the voice runtime's home),
# must deliver 16 kHz
# blocks whose energy envelope follows the speech, through the audio worklet
# served by the application, and through the script-processor fallback when
# the worklet asset is not there.
set -uo pipefail
probe="$1"
repo="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio

# The window the capture runs in, and its page.
window_label="overlay"
window_page="/overlay.html"

work="$(mktemp -d)"
cleanup_all() {
  stop_virtual_mic
  stop_virtual_display
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}

export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
start_virtual_display 1600x1000x24 || exit 1
# After the display: it installs its own exit trap, which this one replaces.
trap cleanup_all EXIT
start_virtual_mic || exit 1

worklet_asset="$(cd "$repo/web/dist" && find assets -name 'pcm-processor-*.js' -print -quit 2>/dev/null)"
[[ -n "$worklet_asset" ]] || { echo "FAIL: no pcm-processor asset in web/dist"; exit 1; }
node "$here/capture_harness.mjs" "$repo/web" "$work/harness-worklet.js" murlaCaptureWorklet "/$worklet_asset" || exit 1
node "$here/capture_harness.mjs" "$repo/web" "$work/harness-fallback.js" murlaCaptureFallback "/assets/pcm-processor-missing.js" || exit 1
sed -e "/^\/\/@harness worklet$/{r $work/harness-worklet.js" -e 'd}' \
    -e "/^\/\/@harness fallback$/{r $work/harness-fallback.js" -e 'd}' "$here/capture_steps.js" >"$work/steps.js"

make_speech_wav "please send the report to the team tomorrow" "$work/speech.wav" || { echo "FAIL: no speech file"; exit 1; }

result="$work/result.json"
start_process murla "$probe" --probe-out "$result" --probe-done "$work/done" --probe-steps "$work/steps.js" \
  --probe-window "$window_label" >>"$work/probe.log" 2>&1
pid=$!
wait_for() { for _ in $(seq 600); do [[ -f "$1" ]] && return 0; sleep 0.1; done; return 1; }
for step in 1 2; do
  if ! wait_for "$result.$step"; then
    fail "step $step did not answer"
    break
  fi
  sleep 0.5
  play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
  sleep 0.3
  touch "$work/done.$step"
done
wait_for "$result.3" || fail "step 3 did not answer"
touch "$work/done"
wait "$pid"

r() { jq -c "$2" "$result.$1" 2>/dev/null; }
[[ "$(r 1 .page)" == "\"$window_page\"" ]] && pass "the steps ran in the $window_label window" || fail "page: $(r 1 .page)"
[[ "$(r 1 .mediaDevices)" == '"function"' ]] && pass "the page can ask for the microphone" || fail "mediaDevices: $(r 1 .)"
[[ "$(r 1 .dataUrlWorklet)" == '"refused"' ]] && pass "the page's policy refuses a data: worklet" || fail "data: worklet: $(r 1 .dataUrlWorklet)"
[[ "$(r 1 .run.started)" == true ]] && pass "the capture started" || fail "worklet start: $(r 1 .run)"
[[ "$(r 1 '.run.inputs | index("VirtualMic") != null')" == true ]] && pass "listAudioInputs names VirtualMic" || fail "inputs: $(r 1 .run.inputs)"
[[ "$(r 2 .run.started)" == true ]] && pass "the second capture started" || fail "fallback start: $(r 2 .run)"
# How long each start took (the microphone's opening, mostly); shown, not checked.
echo "info: the captures started in $(r 1 .run.startMs) and $(r 2 .run.startMs) ms"

check_run() { # label step key expect-fallback max-block
  local label="$1" file="$result.$2" key="$3" expect="$4"
  [[ "$(jq -c ".$key.fallback" "$file")" == "$expect" ]] && pass "$label: fallback=$expect" || fail "$label: fallback is $(jq -c ".$key.fallback" "$file")"
  local sizes
  [[ "$(jq ".$key.blocks > 0" "$file")" == true ]] && pass "$label: $(jq ".$key.blocks" "$file") blocks" || fail "$label: no blocks"
  sizes="$(jq -c ".$key.sizes | keys | map(tonumber) | [min, max]" "$file")"
  # Every block has the expected size, and there is at least one.
  if [[ "$expect" == false ]]; then
    # The worklet posts blocks of 20 ms: 320 samples at 16 kHz.
    [[ "$(jq ".$key.sizes | keys | map(tonumber) | length > 0 and all(. == 320)" "$file")" == true ]] &&
      pass "$label: worklet-sized blocks $sizes" || fail "$label: block sizes $sizes"
  else
    # A 4096-frame block at 44.1 or 48 kHz gives 1365 to 1487 samples.
    [[ "$(jq ".$key.sizes | keys | map(tonumber) | length > 0 and all(. >= 1300 and . <= 1500)" "$file")" == true ]] &&
      pass "$label: fallback-sized blocks $sizes" || fail "$label: block sizes $sizes"
  fi
  # Samples over wall-clock time varies with the machine's load; shown, not checked.
  echo "info: $label: $(jq ".$key.rate | round" "$file") samples per second of wall-clock time"
  jq -c ".$key.envelope" "$file" >"$work/$label.envelope.json"
  local match block
  # The most frequent block size: a dropped block takes that many samples out.
  block="$(jq -r ".$key.sizes | to_entries | max_by(.value) | .key // 0" "$file")"
  echo "$block" >"$work/$label.block"
  # envelope_match.mjs says whether it follows: the speech at its own pace
  # (stretch 1, which shows the blocks are at 16 kHz), placed in pieces of
  # half a second that may step back by whole blocks a loaded machine
  # dropped, or forward over silence a stall put in.
  match="$(node "$here/envelope_match.mjs" "$work/speech.wav" "$work/$label.envelope.json" "$block")"
  echo "$match" >"$work/$label.match.json"
  if [[ "$(jq '.follows' <<<"$match")" == true ]]; then
    pass "$label: the 16 kHz envelope follows the speech $match"
  else
    fail "$label: envelope $match"
    keep_replay "$label"
  fi
}
# What replays a failed match (node envelope_match.mjs speech.wav
# LABEL.envelope.json "$(cat LABEL.block)"): kept in a folder of its own that
# outlives the test, named in the output. With KEEP_WORK=1 the whole work
# folder stays instead.
keep_replay() {
  if [[ -n "${KEEP_WORK:-}" ]]; then
    echo "info: $1: the envelope, its block size and the speech are kept in $work"
    return
  fi
  [[ -n "${replay:-}" ]] || replay="$(mktemp -d "${TMPDIR:-/tmp}/murla-capture-replay.XXXXXX")"
  cp "$work/speech.wav" "$work/$1.envelope.json" "$work/$1.block" "$work/$1.match.json" "$replay/"
  echo "info: $1: the envelope, its block size and the speech are kept in $replay"
}
if [[ -f "$result.2" ]]; then check_run worklet 2 worklet false; fi
if [[ -f "$result.3" ]]; then check_run fallback 3 fallback true; fi

if ((failures > 0)); then
  echo "--- probe log"; tail -n 40 "$work/probe.log"
fi
echo "desktop.capture: $failures failed checks"
[[ "$failures" == 0 ]]
