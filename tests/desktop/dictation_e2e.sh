#!/usr/bin/env bash
# One dictation from the trigger key to the text in another application, for
# real: Xvfb with openbox and the accessibility bus inside a private D-Bus
# session, an unlocked gnome-keyring holding the enrolled device's workspace
# credential, the workspace server on a free loopback port, a PulseAudio
# virtual microphone, Murla with F13 as its committed trigger key, and a GTK
# program of our own with the focus in an empty field. The XTest injector
# taps F13, the microphone plays a phrase spoken by Festival, the injector
# taps again; then the field holds the recognised text, the history has the
# record, the journal session is completed and the overlay went through its
# states.
#
#   dictation_e2e.sh PROBE MURLA TEXT-TARGET XTEST-KEY SERVER REPO MODE
#
# MODE "scripted": the server's scripted recogniser answers a fixed text; the
# field must hold exactly that text, the diagnostic log its "[paste-diag]"
# lines and the history totals its length, and the final caption, which
# comes up right after the insertion hid the overlay, must be where the
# caption was. MODE "pocketsphinx": the real
# recogniser; the field must hold two of the phrase's three key words. MODE "password":
# the field is a password field; nothing is typed into it and the overlay's
# fallback card offers the text instead. MODE "terminal": the target is
# xterm running `cat` on a raw terminal; the file it writes must hold exactly
# the scripted text (pasted with xterm's own chord, not a Control+V). MODE
# "switch": Murla starts on another (dead) workspace address, and the team
# page's "连接" switches it to the server's before the dictation, which must
# then go to that server with the scripted recogniser's text, as in
# "scripted". MODE "provider": the administrator has configured
# OpenAI-compatible providers (the stand-in program named by
# MURLA_PROVIDER_STANDIN) and the "faithful" preset is active; the field must
# hold the language model's answer, and the stand-in must have received the
# dictation's audio and the preset's system prompt. MODE "early": the real
# recogniser, and the phrase starts playing at the tap, long before the
# overlay's own capture runs: its first word is heard only through the
# microphone opened natively at the tap, so the field must begin with it.
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
inject="$4"
server="$5"
repo="$6"
mode="$7"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"

if [[ ! -f "$repo/src/platform/media_permission.h" ]]; then
  echo "SKIP: this build does not answer the web view's microphone requests"
  exit 77
fi

work="$(mktemp -d)"
server_pid=""
probe_pid=""
target_pid=""
standin_pid=""
cleanup_all() {
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  [[ -n "$standin_pid" ]] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  [[ -n "$target_pid" ]] && kill "$target_pid" 2>/dev/null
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
phrase="please send the report to the team tomorrow"
[[ "$mode" == early ]] && phrase="seven people went to the market"
scripted_text="Please send the report to the team tomorrow."
make_speech_wav "$phrase" "$work/speech.wav" || { echo "FAIL: no speech file"; exit 1; }
# At the tap means the first word at once: Festival's leading 0.2 s of silence goes.
if [[ "$mode" == early ]]; then
  sox "$work/speech.wav" "$work/trimmed.wav" silence 1 0.01 1% && mv "$work/trimmed.wav" "$work/speech.wav" ||
    { echo "FAIL: the speech file was not trimmed"; exit 1; }
fi

# The workspace server on a free port, with its test control endpoint.
recognizer=pocketsphinx
[[ "$mode" == pocketsphinx || "$mode" == early ]] || recognizer=scripted
start_workspace_server "$server" "$recognizer" || exit 1

# The enrolled device.
enroll_device_into_keyring

if [[ "$recognizer" == scripted ]]; then
  check "the scripted recogniser takes its answer" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
    -d "{\"scripts\":[{\"revisions\":[\"please send\",\"please send the report\"],\"final\":\"$scripted_text\"}]}" -o /dev/null
fi

# The administrator's providers: the stand-in answers the phrase as its
# transcript and a text of its own as the language model's.
provider_text="Send the report to the team tomorrow, as the provider wrote it."
preset_settings=()
if [[ "$mode" == provider ]]; then
  provider_key="sk-e2e-$(head -c 12 /dev/urandom | base64 | tr -d '/+=\n')"
  start_process provider-standin "${MURLA_PROVIDER_STANDIN:?the provider mode needs MURLA_PROVIDER_STANDIN}" \
    --key "$provider_key" --transcript "$phrase" --chat-reply "$provider_text" --record "$work/provider.jsonl" \
    >"$work/standin.out" 2>&1
  standin_pid=$!
  wait_until '[[ -s "$work/standin.out" ]]' 100
  endpoint="$(sed -n 's|^listening on ||p' "$work/standin.out")"
  providers="$(jq -nc --arg e "$endpoint" --arg k "$provider_key" \
    '{asr: {provider: "openai-compatible", endpoint: $e, model: "whisper-standin", language: "", api_key: $k},
      llm: {provider: "openai-compatible", endpoint: $e, model: "chat-standin", timeout_sec: 15, api_key: $k}}')"
  configured="$(curl -s -u "admin:$(cat "$work/admin-password")" -H 'Content-Type: application/json' \
    -X POST "$base/api/v1/admin/providers/configure" -d "$providers")"
  check "the providers are configured and their tests passed" \
    test "$(jq -r '[.asr.last_test_status, .llm.last_test_status] | join(",")' <<<"$configured")" = "ok,ok"
  check "the configuration reply holds no key" bash -c "! grep -qF '$provider_key' <<<'$configured'"
  : >"$work/provider.jsonl"  # what the dictation sends, without the tests' requests
  preset_settings=(activePresetId '"faithful"' aiEnabled true)
fi

# The first launch creates the store; then F13 (keycode 191 under Xvfb's
# evdev keymap) is committed as the trigger key and the backend origin is
# the server's loopback address, as the setup page and the team settings
# would store them.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
# In the mode "switch" the stored origin is a former workspace whose server
# is gone, and the first step connects the team page to this one.
origin="$base"
steps="$here/dictation_e2e_steps.js"
window=overlay
first=1
if [[ "$mode" == switch ]]; then
  origin="http://127.0.0.1:9"
  steps="$work/steps.js"
  window=main
  first=2
  cp "$here/step_helpers.js" "$work/"
  { sed -e "s|@BASE@|$base|g" -e "s|@TOKEN@|$token|g" "$here/workspace_switch_steps.js"
    echo "//-- overlay"
    sed 's|^//--$|//-- overlay|' "$here/dictation_e2e_steps.js"; } >"$steps"
fi
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$origin\"" "${preset_settings[@]}" ||
  { echo "FAIL: the settings were not written"; exit 1; }

start_virtual_mic || { echo "FAIL: no virtual microphone"; exit 1; }
# The phrase at the tap needs a microphone that delivers as soon as it is opened.
if [[ "$mode" == early ]]; then keep_virtual_mic_live || { echo "FAIL: the virtual microphone is not live"; exit 1; }; fi

start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$steps" \
  --probe-window "$window" >"$work/murla.log" 2>&1
probe_pid=$!
if [[ "$mode" == switch ]]; then
  if ! wait_for_file "$work/r.1" 600; then
    echo "FAIL: the main window did not answer"
    cat "$work/murla.log"
    exit 1
  fi
  check "the team page connected to the workspace" test "$(jq -r .message "$work/r.1")" = 团队工作区连接正常
  check "the new origin is stored" test "$(jq -r .stored "$work/r.1")" = "$base"
  touch "$work/d.1"
fi
if ! wait_for_file "$work/r.$first" 600; then
  echo "FAIL: the overlay window did not answer"
  cat "$work/murla.log"
  exit 1
fi
check "the steps run in the overlay window" test "$(jq -r .window "$work/r.$first")" = overlay

# The text target takes the focus after Murla's own windows came up.
start_terminal_target() {
  xterm -u8 -e sh -c "stty raw -echo; echo ready >'$work/terminal.out'; exec cat >'$work/field'" \
    2>"$work/terminal.err" &
  target_pid=$!
  wait_until 'grep -q ready "$work/terminal.out" 2>/dev/null' 600 &&
    wait_until '[[ -n "$(search_windows --onlyvisible --class "^XTerm$")" ]]' 200
}
target_args=(--text-file "$work/field")
[[ "$mode" == password ]] && target_args=(--password --app-id org.murla.PasswordTarget --text-file "$work/field")
if [[ "$mode" == terminal ]]; then
  check "xterm has the focus" start_terminal_target
else
  check "the text target has the focus" start_text_target "${target_args[@]}"
fi
sleep 1

# Tap, speak, tap.
if [[ "$mode" == early ]]; then
  # The phrase and the tap start together: nothing waits for the overlay's
  # capture (nor for Murla to see the key).
  play_into_virtual_mic "$work/speech.wav" &
  player=$!
  "$inject" 191 tap
  wait "$player" || fail "paplay failed"
else
  "$inject" 191 tap
  # The overlay opens the microphone once the tap reached it; on a busy
  # machine that can take seconds, and what is played before is not heard.
  # shellcheck disable=SC2119  # the wait is optional
  wait_for_virtual_mic_reader || fail "the microphone was not opened after the tap"
  sleep 1
  play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
fi
sleep 0.7
# The overlay's place from the end of the recording on, as "MAP-STATE X,Y
# WxH" lines: the final caption must come up where the caption was.
sample_overlay() {
  while [[ ! -f "$work/samples.stop" ]]; do
    xwininfo -id "$1" 2>/dev/null | awk '/Map State/ {m = $3} /Absolute upper-left X/ {x = $NF}
      /Absolute upper-left Y/ {y = $NF} /Width/ {w = $NF} /Height/ {h = $NF} END {print m, x "," y, w "x" h}'
    pause_tenth
  done
}
sampler=""
if [[ "$mode" == scripted ]]; then
  overlay_id="$(overlay_window)"
  if [[ -n "$overlay_id" ]]; then
    sample_overlay "$overlay_id" >"$work/overlay.samples" &
    sampler=$!
  fi
fi
"$inject" 191 tap
touch "$work/d.$first"

outcome=$((first + 1))
if ! wait_for_file "$work/r.$outcome" 600; then
  fail "the dictation did not finish"
else
  r() { jq -c "$1" "$work/r.$outcome"; }
  field_text() { cat "$work/field" 2>/dev/null; }
  for ((i = 0; i < 50; i++)); do [[ -n "$(field_text)" || "$mode" == password ]] && break; pause_tenth; done
  states="$(r '.states | reduce .[] as $s ([]; if (length > 0 and .[-1] == $s) then . else . + [$s] end)')"
  echo "overlay states: $states"
  check "the overlay waited, listened and thought" jq_holds 'index("waiting") != null and index("listening") != null and index("thinking") != null' <<<"$states"
  check "one history record" test "$(r '.history | length')" = 1
  check "the journal session is completed" test "$(r '[.journal[] | .state] | unique')" = '["completed"]'
  # What the stream carried: the microphone's audio, with the phrase in it.
  control "$base/__control/audio" >"$work/audio.json"
  # Kept as stream.raw (16 kHz mono s16) for a look with KEEP_WORK=1.
  jq -r '.sessions[-1].pcm_base64 // ""' "$work/audio.json" | base64 -d >"$work/stream.raw" 2>/dev/null
  audio_stats="$(/usr/bin/python3 -c 'import sys, array; a = array.array("h", sys.stdin.buffer.read()); print(len(a), max((abs(x) for x in a), default=0))' <"$work/stream.raw")"
  echo "streamed samples and peak: $audio_stats"
  # Only the real recogniser depends on it; the scripted one answers its text whatever it hears.
  [[ "$mode" == pocketsphinx || "$mode" == early ]] &&
    check "the stream carried the spoken phrase" test "${audio_stats#* }" -gt 2000 -a "${audio_stats% *}" -gt 16000
  case "$mode" in
    scripted | switch)
      check "the field holds exactly the recognised text" test "$(field_text)" = "$scripted_text"
      check "the overlay showed the final text" jq_holds 'index("final") != null' <<<"$states"
      check "the history record holds the text" test "$(r '.history[0].llmText')" = "\"$scripted_text\""
      check "the history totals count its characters" test "$(r '.stats.totalChars')" = "${#scripted_text}"
      log_file="$data/logs/murla.log"
      check "the insertion left its [paste-diag] lines" grep -q '\[paste-diag\] end ok=true' "$log_file"
      if [[ "$mode" == scripted ]]; then
        # The final caption shows for 900 ms after the insertion.
        sleep 1.5
        touch "$work/samples.stop"
        [[ -n "$sampler" ]] && wait "$sampler"
        check "the caption was seen" grep -q '^IsViewable .* 568x192$' "$work/overlay.samples"
        check "the caption, the final one too, was always where it belongs" \
          same "$(awk '$1 == "IsViewable" && $3 == "568x192" {print $2}' "$work/overlay.samples" | sort -u)" 356,560
      fi
      check "the inserted text is not in the log" bash -c "! grep -qF '$scripted_text' '$log_file'"
      ;;
    pocketsphinx)
      words="$(field_text | tr '[:upper:]' '[:lower:]')"
      echo "recognised: $words"
      # The recogniser sometimes mishears one word of Festival's voice ("the
      # tune" for "the team"): two of the three key words must be there.
      heard=0
      for word in report team tomorrow; do [[ "$words" == *"$word"* ]] && heard=$((heard + 1)); done
      check "the field holds at least two of the key words report, team, tomorrow" test "$heard" -ge 2
      check "the history record holds the same text" test "$(r '.history[0].llmText' | tr '[:upper:]' '[:lower:]')" = "\"$words\""
      ;;
    early)
      words="$(field_text | tr '[:upper:]' '[:lower:]')"
      echo "recognised: $words"
      grep '\[early-capture-diag\]' "$data/logs/murla.log" | sed 's/^/  /'
      check "the field begins with the phrase's first word, spoken at the tap" test "${words%% *}" = seven
      heard=0
      for word in people went market; do [[ "$words" == *"$word"* ]] && heard=$((heard + 1)); done
      check "the field holds at least two of the later words people, went, market" test "$heard" -ge 2
      check "the early capture's audio was taken" grep -q '\[early-capture-diag\] taken' "$data/logs/murla.log"
      ;;
    terminal)
      check "the terminal received exactly the recognised text" test "$(field_text)" = "$scripted_text"
      check "the overlay showed the final text" jq_holds 'index("final") != null' <<<"$states"
      ;;
    provider)
      check "the field holds the language model's text" test "$(field_text)" = "$provider_text"
      check "the history record holds it beside the provider's transcript" \
        test "$(r '[.history[0].asrText, .history[0].llmText]')" = "$(jq -nc --arg a "$phrase" --arg l "$provider_text" '[$a, $l]')"
      transcription="$(jq -c 'select(.path == "/v1/audio/transcriptions")' "$work/provider.jsonl")"
      chat="$(jq -c 'select(.path == "/v1/chat/completions")' "$work/provider.jsonl")"
      check "one transcription request of the dictation's audio, as documented" \
        jq_holds '.shape_errors == [] and .audio_bytes > 32000 and .model == "whisper-standin"' <<<"$transcription"
      check "one chat request with the transcript, as documented" \
        jq_holds --arg p "$phrase" '.shape_errors == [] and .user_text == $p and .temperature == 0' <<<"$chat"
      check "the chat's system prompt is the faithful preset's" \
        jq_holds '(.system_prompt | startswith("你是一名语音转写校对员")) and (.system_prompt | endswith("只输出校对后的文本。"))' <<<"$chat"
      check "the key went only in the Authorization header" jq_holds --arg k "Bearer $provider_key" '.authorization == $k' <<<"$chat"
      check "the key is in no log of the server" bash -c "! grep -qF '$provider_key' '$work/server.err'"
      ;;
    password)
      check "nothing was typed into the password field" test -z "$(field_text)"
      check "the overlay shows the fallback card" test "$(r .overlay.state)" = '"fallback"'
      check "the fallback card offers the text" test "$(r .overlay.fallbackText)" = "\"$scripted_text\""
      ;;
  esac
fi

touch "$work/d"
wait "$probe_pid"
check "murla exited 0" test $? -eq 0
probe_pid=""
if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 80 "$work/murla.log"
  echo "--- diagnostic log"
  tail -n 40 "$data/logs/murla.log" 2>/dev/null
fi
echo "desktop.dictation_e2e ($mode): $failures failed checks"
[[ "$failures" == 0 ]]
