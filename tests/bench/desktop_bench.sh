#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../desktop
# The benchmarks of what the user waits for on the real desktop, each beside
# its floor measured in the same run: Xvfb with openbox and the accessibility
# bus in a private D-Bus session, an unlocked gnome-keyring with the enrolled
# device's credential, the workspace server (scripted recogniser) on a free
# loopback port, the PulseAudio virtual microphone kept live, Murla with F13
# as its trigger key and the GTK text target holding the focus.
#
#   desktop_bench.sh PROBE MURLA TEXT-TARGET XTEST-KEY SERVER BARE-WEBVIEW REPO
#
# Prints, in this order:
# - idle CPU over all processes (Murla with its web and network processes,
#   20 to 40 s after start) against a bare WebKitGTK window showing the same
#   main page (the built web UI in its browser preview), with and without a
#   script message sent every 120 ms and answered at once (the least the
#   overlay's trigger poll costs), each split per process and into its
#   busiest threads, and their memory (PSS, RSS) summed the same way;
# - the command round trip (store_get, take_pending_voice_trigger from the
#   overlay page) against a script message answered at once by an echo
#   handler on the same web view, batch by batch in the same turns, with the
#   median of the turns' ratios (and, for reference, the echo of a bare
#   WebKitGTK window);
# - the second tap to the text in the field, against one loopback round
#   trip + one FULL-sync commit + one XTest paste of text that is on the
#   clipboard; split into its steps (the page's marks) and into the time
#   each of Murla's commands ran on that road (its debug log);
# - the same with 100,000 older records in the history, against the first
#   rounds' median (an empty history above them), and what history_add took;
# - tap to capture running (the trigger key's release to the first audio
#   frame in the page);
# - CPU while a dictation records, against a bare WebKitGTK window capturing
#   the same microphone the same way and doing nothing else (below).
# - the meeting recorder as it records in the app: its memory at the start
#   and the end of MURLA_BENCH_MEETING_SECONDS, and its CPU against the same
#   capture floor.
# The microphone is kept live, as a sound card is: the benchmark times
# Murla, not a virtual microphone's start.
# Medians of ROUNDS dictations (MURLA_BENCH_ROUNDS, 7); MURLA_BENCH_IDLE_ONLY=1
# stops after the idle figures, MURLA_BENCH_SKIP_IDLE=1 leaves them out.
# Reports only; it sets no limit.
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
inject="$4"
server="$5"
bare="$6"
repo="$7"
here="$repo/tests/desktop"
bench="$repo/tests/bench"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
source "$here/lib/workspace_server.sh"
source "$here/lib/process_memory.sh"
rounds="${MURLA_BENCH_ROUNDS:-7}"

work="$(mktemp -d)"
server_pid=""
probe_pid=""
target_pid=""
murla_pid=""
cleanup_all() {
  for pid in "$probe_pid" "$murla_pid" "$target_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  stop_virtual_mic
  stop_accessible_desktop
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
start_accessible_desktop "$work" || exit 1
trap cleanup_all EXIT
data="$HOME/.local/share/com.murla.desktop"
start_session_keyring || { echo "bench: gnome-keyring did not start"; exit 1; }
start_workspace_server "$server" scripted >/dev/null || exit 1
enroll_device_into_keyring >/dev/null
control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d '{"scripts":[{"revisions":["the road"],"final":"The road is measured."}]}' -o /dev/null
create_store "$murla" || { echo "bench: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$base\"" || exit 1
start_virtual_mic || { echo "bench: no virtual microphone"; exit 1; }
# A null sink nobody plays into delivers nothing for the first 0.7-1.9 s
# after a program opens its monitor: kept live by a silent player, the
# microphone answers at once, as a sound card does, and the benchmark times
# Murla rather than that stall.
keep_virtual_mic_live || { echo "bench: the virtual microphone is not live"; exit 1; }

ms() { awk -v v="$1" 'BEGIN { printf (v < 10 ? "%.2f" : "%.1f"), v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
median() { python3 "$bench/floors.py" median "$@"; }
clock_ticks="$(getconf CLK_TCK)"

# --- idle CPU and memory ---------------------------------------------------
# CPU ticks (user + system) of every thread of a process and its
# descendants, and of each process with its ended threads (idle_split.py).
tree_thread_ticks() { python3 "$bench/idle_split.py" snapshot "$1"; }
# Idle CPU in percent of one core between 20 and 40 s after the start of $1,
# in total, per process and of the busiest threads (idle_split.py).
idle_cpu_split() {
  sleep 20
  tree_thread_ticks "$1" >"$work/ticks.before"
  sleep 20
  tree_thread_ticks "$1" >"$work/ticks.after"
  python3 "$bench/idle_split.py" "$work/ticks.before" "$work/ticks.after" 20 "$clock_ticks"
}

# idle_of NAME PROGRAM ARGS...: runs the program, and sets NAME_cpu, NAME_pss
# and NAME_rss from its idle time 20 to 40 s after start, NAME_processes and
# NAME_threads to its CPU per process and of its busiest threads.
idle_of() {
  local name="$1" split
  shift
  "$@" >"$work/$name-idle.log" 2>&1 &
  murla_pid=$!
  split="$(idle_cpu_split "$murla_pid")"
  printf -v "${name}_cpu" %s "$(awk '$1 == "total" { print $2 }' <<<"$split")"
  printf -v "${name}_processes" %s "$(awk '$1 == "process" { printf "%s%s %s %%", (n++ ? ", " : ""), $2, $3 }' <<<"$split")"
  printf -v "${name}_threads" %s "$(awk '$1 == "thread" { printf "%s%s %s %%", (n++ ? ", " : ""), $2, $3 }' <<<"$split")"
  python3 "$bench/idle_split.py" memory "$murla_pid" >"$work/$name-memory"
  printf -v "${name}_memory" %s "$(awk '{ printf "%s%s %s/%s", (n++ ? ", " : ""), $2, $3, $4 }' "$work/$name-memory")"
  printf -v "${name}_dirty" %s "$(awk '{ t += $4 } END { printf "%.1f", t }' "$work/$name-memory")"
  printf -v "${name}_pss" %s "$(tree_pss_kib "$murla_pid")"
  printf -v "${name}_rss" %s "$(tree_rss_kib "$murla_pid")"
  kill "$murla_pid" 2>/dev/null
  wait "$murla_pid" 2>/dev/null
  murla_pid=""
}
if [[ -z "${MURLA_BENCH_SKIP_IDLE:-}" ]]; then
  idle_of murla "$murla"
  idle_of bare "$bare" --serve "$repo/web/dist" index.html
  idle_of poll "$bare" --serve "$repo/web/dist" --echo --poll 120 index.html

  echo "floor: a bare WebKitGTK window showing the same main page (built web UI, browser preview), its processes summed;" \
    "with the poll: the same window whose page also sends a script message every 120 ms, answered at once (the overlay's trigger poll)"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "idle CPU 20-40 s after start: murla $murla_cpu % of a core, floor with the poll $poll_cpu %, ratio $(ratio "$murla_cpu" "$poll_cpu");" \
    "floor without it $bare_cpu %, ratio $(ratio "$murla_cpu" "$bare_cpu")"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "  murla per process: $murla_processes; busiest threads: ${murla_threads:-none}"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "  floor with the poll per process: $poll_processes; busiest threads: ${poll_threads:-none}"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "  floor per process: $bare_processes; busiest threads: ${bare_threads:-none}"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "idle memory PSS: murla $(ms "$((murla_pss / 1024))") MiB, floor $(ms "$((bare_pss / 1024))") MiB, ratio $(ratio "$murla_pss" "$bare_pss");" \
    "private dirty: murla $murla_dirty MiB, floor $bare_dirty MiB, ratio $(ratio "$murla_dirty" "$bare_dirty");" \
    "RSS: murla $(ms "$((murla_rss / 1024))") MiB, floor $(ms "$((bare_rss / 1024))") MiB, ratio $(ratio "$murla_rss" "$bare_rss")"
  # shellcheck disable=SC2154  # idle_of sets these through printf -v
  echo "  PSS/private dirty MiB per process (in the order they started): murla $murla_memory; floor $bare_memory"
fi

# MURLA_BENCH_IDLE_ONLY=1: the idle figures alone.
[[ -n "${MURLA_BENCH_IDLE_ONLY:-}" ]] && exit 0

# --- the steps the probe runs in the overlay window ------------------------
steps="$work/steps.js"
printf 'return { window: window.__MURLA__.windowLabel };\n' >"$steps"
marks_step='//--
const marks = {};
for (const entry of performance.getEntriesByType("mark")) {
  if (entry.name.startsWith("murla:")) marks[entry.name.slice(6)] = performance.timeOrigin + entry.startTime;
}
return marks;'
# The same dictations again once the store holds MURLA_BENCH_HISTORY older
# records (100000; 0 leaves them out), as years of use leave it.
long_history="${MURLA_BENCH_HISTORY:-100000}"
long_rounds=$((long_history > 0 ? rounds : 0))
for _ in $(seq $((rounds + long_rounds))); do printf '%s\n' "$marks_step" >>"$steps"; done
round_trips='// The page clock counts whole milliseconds: each sample is a batch of 20
// calls one after the other, the answer the median batch over 31. The calls
// measured together take turns batch by batch, after three batches of each
// that are not counted (the first calls of a fresh page compile its code).
const timed = async (calls) => {
  for (let b = 0; b < 3; b += 1) for (const call of calls) for (let i = 0; i < 20; i += 1) await call();
  const batches = calls.map(() => []);
  for (let b = 0; b < 31; b += 1) {
    for (const [c, call] of calls.entries()) {
      const start = performance.now();
      for (let i = 0; i < 20; i += 1) await call();
      batches[c].push((performance.now() - start) / 20);
    }
  }
  return batches.map((samples) => samples.sort((a, b) => a - b)[15]);
};'
# The floor of a command's round trip is a script message answered at once
# by the probe's echo handler on the overlay's own web view (--probe-echo):
# the same page, web process and main loop as the commands, timed batch by
# batch with them in the same turns. Each figure is the median of its turns,
# each ratio the median of the turns' ratios. A bare WebKitGTK window started
# right after each turn runs the same echo, for reference: a fresh visible
# page with nothing else on its main loop, not the page the commands run in.
turns=9
for _ in $(seq "$turns"); do
  cat >>"$steps" <<EOF
//--
$round_trips
const echo = window.webkit.messageHandlers.probeEcho;
const [storeGet, takePending, floor] = await timed([
  () => window.__MURLA__.invoke("store_get", { key: "theme" }),
  () => window.__MURLA__.invoke("take_pending_voice_trigger", {}),
  () => echo.postMessage(JSON.stringify({ command: "store_get", args: { key: "theme" } })).then((reply) => JSON.parse(reply)),
]);
return { storeGet, takePending, floor };
EOF
done
# The meeting recorder, as it records in the app (MURLA_BENCH_MEETING_SECONDS,
# 180; 0 leaves it out): a meeting left recoverable is stored and continued
# as the meetings page asks the voice runtime to, its audio file switched on;
# stopped at the end.
meeting_s="${MURLA_BENCH_MEETING_SECONDS:-180}"
if ((meeting_s > 0)); then
  # The probe puts these helpers in front of every step of a file beside them.
  cp "$here/step_helpers.js" "$work/step_helpers.js"
  cat >>"$steps" <<'STEPS'
//--
window.__bench = { snapshots: [] };
window.__MURLA__.listen("meeting-runtime-state", (event) => window.__bench.snapshots.push(event.payload || {}));
const latest = () => window.__bench.snapshots.at(-1) || {};
const stored = await storeRecoverableMeeting("benchmark meeting", Date.now() - 60000);
const continued = await continueMeeting(stored.meetingId);
await waitFor(() => latest().status === "recording");
await window.__MURLA__.emit("meeting-control", { action: "audio", meetingId: stored.meetingId });
await waitFor(() => latest().audioCaptureEnabled === true);
return { continued, status: latest().status, audio: latest().audioCaptureEnabled === true };
//--
const last = () => window.__bench.snapshots.at(-1) || {};
await window.__MURLA__.emit("meeting-control", { action: "stop", meetingId: last().meetingId });
await waitFor(() => last().status === "completed");
return { status: last().status };
STEPS
fi
cat >"$work/echo.js" <<EOF
$round_trips
const channel = window.webkit.messageHandlers.bare;
const message = () => channel.postMessage(JSON.stringify({ command: "store_get", args: { key: "theme" } })).then((reply) => JSON.parse(reply));
const [echo] = await timed([message]);
return { echo };
EOF

# The command bridge says at debug level how long each command ran; the
# benchmark splits the road with those lines (one short line per command).
# The probe waits up to 15 minutes between two steps: the dictation whose
# CPU is measured and the meeting run for minutes between theirs.
MURLA_LOG="info,murla::command_bridge=debug" "$probe" --probe-out "$work/r" --probe-done "$work/d" \
  --probe-steps "$steps" --probe-window overlay --probe-echo --probe-wait 900 >"$work/murla.log" 2>&1 &
probe_pid=$!
wait_for_file "$work/r.1" 600 || { echo "bench: the overlay window did not answer"; tail -n 30 "$work/murla.log"; exit 1; }
start_text_target --text-file "$work/field" >/dev/null || exit 1
sleep 2

# The text target prints "text T" at every change; the first one after $1.
text_after() {
  local since="$1" t
  for _ in $(seq 200); do
    t="$(awk -v s="$since" '$1 == "text" && $2 >= s { print $2; exit }' "$work/target.out")"
    [[ -n "$t" ]] && { echo "$t"; return 0; }
    sleep 0.05
  done
  return 1
}

declare -A step_ms=()
names=(tap_event event_taken taken_stop stop_captured captured_audio audio_stopsent stopsent_final final_asrfinal
  asrfinal_finalized finalized_history history_paste paste_answer answer_field)
for n in "${names[@]}"; do step_ms[$n]=""; done
road=()
capture=()
first_taps=()
stretches=()
long_road=()
long_history_ms=()
long_stretches=()
for round in $(seq $((rounds + long_rounds))); do
  if ((round == rounds + 1)); then
    python3 "$bench/fill_history.py" "$data/murla.db" "$long_history" || break
    sleep 1.5
  fi
  first_tap="$("$inject" 191 tap --time)"
  sleep 1.5
  second_tap="$("$inject" 191 tap --time)"
  field="$(text_after "$second_tap")" || { echo "bench: round $round put no text into the field"; break; }
  touch "$work/d.$round"
  wait_for_file "$work/r.$((round + 1))" 300 || { echo "bench: no marks after round $round"; break; }
  marks="$work/r.$((round + 1))"
  mark() { jq -r --arg k "$1" '.[$k] // empty' "$marks"; }
  if ((round > rounds)); then
    long_road+=("$((field - second_tap))")
    long_history_ms+=("$(awk -v a="$(mark journal-finalized)" -v b="$(mark history-added)" 'BEGIN { print b - a }')")
    long_stretches+=("$second_tap:$(mark paste-answered)")
    sleep 1.5
    continue
  fi
  capture+=("$(awk -v a="$first_tap" -v b="$(mark capture-running)" 'BEGIN { print b - a }')")
  first_taps+=("$first_tap")
  road+=("$((field - second_tap))")
  stretches+=("$second_tap:$(mark paste-answered)")
  prev="$second_tap"
  i=0
  for m in trigger-heard trigger-taken stop-begun capture-stopped audio-finalized stream-stop-sent final-received \
    asr-final-journaled journal-finalized history-added paste-called paste-answered; do
    t="$(mark "$m")"
    step_ms[${names[$i]}]+=" $(awk -v a="$prev" -v b="$t" 'BEGIN { print b - a }')"
    prev="$t"
    i=$((i + 1))
  done
  step_ms[${names[$i]}]+=" $(awk -v a="$prev" -v b="$field" 'BEGIN { print b - a }')"
  sleep 1.5
done

# --- CPU while a dictation records -----------------------------------------
# One dictation of MURLA_BENCH_RECORD_SECONDS (60; 0 leaves it out) into the
# live microphone, its revisions coming as a recogniser sends them while one
# speaks: one every 400 ms of audio, each a word longer (150 words a minute).
# Murla's processes' CPU from 5 s after the tap, for that long, split per
# process and into its busiest threads. MURLA_BENCH_PERF=FILE records where
# it goes into FILE (perf record of all of Murla's processes, call graphs;
# with JSC_useJITDump=1 the web engine writes what perf inject --jit needs
# to name the pages' compiled code).
record_s="${MURLA_BENCH_RECORD_SECONDS:-60}"
if ((record_s > 0)); then
  script="$(python3 - "$record_s" <<'PY'
import json, sys
words = "we measure what a long dictation costs while it records and nothing else".split()
revisions = [" ".join(words[j % len(words)] for j in range(i + 1)) for i in range(int(sys.argv[1]) * 5 // 2 + 20)]
print(json.dumps({"scripts": [{"revisions": revisions, "final": "The long dictation ends.", "revision_ms": 400},
                              {"revisions": ["the road"], "final": "The road is measured."}]}))
PY
)"
  control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' -d "$script" -o /dev/null
  "$inject" 191 tap >/dev/null
  sleep 5
  tree_thread_ticks "$probe_pid" >"$work/record.before"
  if [[ -n "${MURLA_BENCH_PERF:-}" ]]; then
    perf record -F 499 -g -k mono -o "$MURLA_BENCH_PERF" -p "$(python3 "$bench/idle_split.py" pids "$probe_pid")" \
      -- sleep "$record_s" >"$work/perf.log" 2>&1
  else
    sleep "$record_s"
  fi
  tree_thread_ticks "$probe_pid" >"$work/record.after"
  stop_tap="$("$inject" 191 tap --time)"
  text_after "$stop_tap" >/dev/null || echo "bench: the long dictation put no text into the field"
  record_split="$(python3 "$bench/idle_split.py" "$work/record.before" "$work/record.after" "$record_s" "$clock_ticks")"
  record_cpu="$(awk '$1 == "total" { print $2 }' <<<"$record_split")"
  sleep 1.5
  # The floor: a bare WebKitGTK window capturing the same microphone through
  # an audio worklet that converts and posts every quantum, nothing else.
  "$bare" --serve "$repo/web/dist" --capture index.html >"$work/capture-floor.log" 2>&1 &
  murla_pid=$!
  sleep 5
  tree_thread_ticks "$murla_pid" >"$work/floor.before"
  sleep "$record_s"
  tree_thread_ticks "$murla_pid" >"$work/floor.after"
  kill "$murla_pid" 2>/dev/null
  wait "$murla_pid" 2>/dev/null
  murla_pid=""
  floor_split="$(python3 "$bench/idle_split.py" "$work/floor.before" "$work/floor.after" "$record_s" "$clock_ticks")"
  floor_record_cpu="$(awk '$1 == "total" { print $2 }' <<<"$floor_split")"
fi
printf '<!doctype html><title>echo</title><p>echo</p>' >"$work/echo.html"
stores=()
takes=()
floors=()
echoes=()
for turn in $(seq "$turns"); do
  step=$((rounds + long_rounds + turn))
  touch "$work/d.$step"
  wait_for_file "$work/r.$((step + 1))" 600 || { echo "bench: the round trips gave no answer"; break; }
  stores+=("$(jq -r .storeGet "$work/r.$((step + 1))")")
  takes+=("$(jq -r .takePending "$work/r.$((step + 1))")")
  floors+=("$(jq -r .floor "$work/r.$((step + 1))")")
  rm -f "$work/echo.json"
  "$bare" --echo "$work/echo.html" "$work/echo.js" "$work/echo.json" >/dev/null 2>&1 &
  murla_pid=$!
  wait_for_file "$work/echo.json" 600
  kill "$murla_pid" 2>/dev/null
  wait "$murla_pid" 2>/dev/null
  murla_pid=""
  echoes+=("$(jq -r .echo "$work/echo.json" 2>/dev/null)")
done
last_step=$((rounds + long_rounds + turns + 1))
# dirty_mib: the private dirty memory of Murla's processes, in MiB.
dirty_mib() { python3 "$bench/idle_split.py" memory "$probe_pid" | awk '{ t += $4 } END { printf "%.1f", t }'; }
if ((meeting_s > 0)); then
  control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' -d "$(python3 - "$meeting_s" <<'PY'
import json, sys
words = "the meeting goes on and every word of it is kept".split()
revisions = [" ".join(words[j % len(words)] for j in range(i % 40 + 1)) for i in range(int(sys.argv[1]) * 5 // 2 + 100)]
print(json.dumps({"scripts": [{"revisions": revisions, "final": "The meeting ends.", "revision_ms": 400}]}))
PY
)" -o /dev/null
  touch "$work/d.$last_step"
  if wait_for_file "$work/r.$((last_step + 1))" 600 && [[ "$(jq -r .audio "$work/r.$((last_step + 1))")" == true ]]; then
    sleep 30
    meeting_dirty_start="$(dirty_mib)"
    tree_thread_ticks "$probe_pid" >"$work/meeting.before"
    sleep "$meeting_s"
    tree_thread_ticks "$probe_pid" >"$work/meeting.after"
    meeting_dirty_end="$(dirty_mib)"
    meeting_split="$(python3 "$bench/idle_split.py" "$work/meeting.before" "$work/meeting.after" "$meeting_s" "$clock_ticks")"
  else
    echo "bench: the meeting did not record: $(cat "$work/r.$((last_step + 1))" 2>/dev/null)"
  fi
  touch "$work/d.$((last_step + 1))"
  wait_for_file "$work/r.$((last_step + 2))" 600 || echo "bench: the meeting did not stop"
  last_step=$((last_step + 2))
fi
touch "$work/d.$last_step" "$work/d"
store_ms="$(python3 "$bench/floors.py" median3 "${stores[@]:-0}")"
take_ms="$(python3 "$bench/floors.py" median3 "${takes[@]:-0}")"
floor_echo_ms="$(python3 "$bench/floors.py" median3 "${floors[@]:-0}")"
echo_ms="$(python3 "$bench/floors.py" median3 "${echoes[@]:-0}")"
# turn_ratios A B: the median of the ratios A[i] / B[i] (three decimals).
turn_ratios() {
  local -n over="$1" under="$2"
  local i ratios=()
  for i in "${!over[@]}"; do
    [[ -n "${under[$i]:-}" && "${under[$i]}" != null ]] &&
      ratios+=("$(awk -v a="${over[$i]}" -v b="${under[$i]}" 'BEGIN { if (b > 0) printf "%.4f", a / b }')")
  done
  python3 "$bench/floors.py" median3 "${ratios[@]:-0}"
}
echo "floor: a script message on the overlay's own web view answered at once by an echo handler (the same JSON both ways)," \
  "timed batch by batch with the commands in the same turns"
echo "command round trip (median of ${#stores[@]} turns, each the median of 31 batches of 20): store_get $(ms "$store_ms") ms," \
  "floor $(ms "$floor_echo_ms") ms, ratio (median of the turns' ratios) $(turn_ratios stores floors | awk '{ printf "%.2fx", $1 }');" \
  "take_pending_voice_trigger, answered in the overlay's own web process while no toggle waits," \
  "$(ms "$take_ms") ms (0 when a batch of 20 took under the page clock's millisecond), ratio" \
  "$(turn_ratios takes floors | awk '{ printf "%.2fx", $1 }')"
echo "  for reference, the same echo in a bare WebKitGTK window started after each turn: $(ms "$echo_ms") ms;" \
  "the overlay page's echo against it (median of the turns' ratios) $(turn_ratios floors echoes | awk '{ printf "%.2fx", $1 }')"

# --- the floor of the road: a loopback round trip, a FULL-sync commit, an XTest paste
loop_ms="$(python3 "$bench/floors.py" loopback 200)"
commit_ms="$(python3 "$bench/floors.py" commit "$data" 30)"
pastes=()
for _ in $(seq "$rounds"); do
  printf 'pasted' | xclip -selection clipboard
  sleep 0.3
  "$inject" 37 press >/dev/null
  pressed="$("$inject" 55 press --time)"
  "$inject" 55 release >/dev/null
  "$inject" 37 release >/dev/null
  field="$(text_after "$pressed")" && pastes+=("$((field - pressed))")
  sleep 0.3
done
paste_ms="$(median "${pastes[@]:-0}")"
floor_ms="$(awk -v a="$loop_ms" -v b="$commit_ms" -v c="$paste_ms" 'BEGIN { printf "%.1f", a + b + c }')"
road_ms="$(median "${road[@]:-0}")"
echo "floor: one loopback TCP round trip ($(ms "$loop_ms") ms) + one FULL-sync SQLite commit in the data folder" \
  "($(ms "$commit_ms") ms) + one XTest Control+V of text on the clipboard into the GTK field ($(ms "$paste_ms") ms)"
echo "second tap -> text in the field (median of ${#road[@]}): murla $(ms "$road_ms") ms, floor $floor_ms ms, ratio $(ratio "$road_ms" "$floor_ms")"
labels=("tap -> ptt-toggle heard" "-> trigger taken" "-> stop begun" "-> capture stopped" "-> recovery audio finalised"
  "-> stream stop sent" "-> final received" "-> asr_final journaled" "-> journal finalised" "-> history added"
  "-> paste called" "-> paste answered" "-> text in the field")
i=0
for n in "${names[@]}"; do
  # shellcheck disable=SC2086
  echo "  ${labels[$i]}: $(ms "$(median ${step_ms[$n]:-0})") ms"
  i=$((i + 1))
done
echo "  the commands in Murla from the second tap to the paste's answer (the time each ran, median per dictation;" \
  "main: on the main thread; durable_write: the journal's and the history's writer, in turn with the road;" \
  "network: beside it):"
if ((${#stretches[@]} > 0)); then
  while read -r took count name; do
    echo "    $name: $(ms "$took") ms ($count runs in all)"
  done < <(python3 "$bench/command_times.py" "$work/murla.log" "${stretches[@]}" | awk '$1 >= 0.5')
fi
if ((long_rounds > 0)); then
  long_ms="$(median "${long_road[@]:-0}")"
  echo "second tap -> text with $long_history older history records (median of ${#long_road[@]}): murla $(ms "$long_ms") ms," \
    "against the same store empty above $(ms "$road_ms") ms, ratio $(ratio "$long_ms" "$road_ms");" \
    "-> history added $(ms "$(median "${long_history_ms[@]:-0}")") ms of it"
  if ((${#long_stretches[@]} > 0)); then
    python3 "$bench/command_times.py" "$work/murla.log" "${long_stretches[@]}" |
      awk '$3 == "history_add" { printf "    history_add ran %s ms (median)\n", $1 }'
  fi
fi
echo "tap -> capture running (first audio frame in the page, median of ${#capture[@]}): $(ms "$(median "${capture[@]:-0}")") ms"
# The native early capture's opening: the first "source opened" line of the
# diagnostic log (local time, to the millisecond) after each first tap.
mapfile -t native_capture < <(python3 - "$data/logs/murla.log" "${first_taps[@]}" <<'PY'
import re, sys, datetime
opened = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[early-capture-diag\] source opened", line)
    if m:
        opened.append(datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1000)
for tap in map(float, sys.argv[2:]):
    # The key is pressed 40 ms before the release the tap time gives.
    later = [t for t in opened if t >= tap - 100]
    if later:
        print(round(min(later) - tap))
PY
)
echo "tap -> native capture running (the early capture's microphone open, median of ${#native_capture[@]}):" \
  "$(ms "$(median "${native_capture[@]:-0}")") ms; speech from then on reaches the session"
if ((record_s > 0)); then
  split_line() {
    echo "per process: $(awk '$1 == "process" { printf "%s%s %s %%", (n++ ? ", " : ""), $2, $3 }' <<<"$1");" \
      "busiest threads: $(awk '$1 == "thread" { printf "%s%s %s %%", (n++ ? ", " : ""), $2, $3 }' <<<"$1")"
  }
  echo "floor: a bare WebKitGTK window capturing the same live microphone through an audio worklet that converts" \
    "every quantum to 16 kHz and posts it in 20 ms blocks, and nothing else (its processes summed)"
  echo "CPU while a dictation records ($record_s s from 5 s after the tap): murla ${record_cpu:-?} % of a core" \
    "($(awk -v c="${record_cpu:-0}" 'BEGIN { printf "%.1f", c * 0.6 }') s of CPU per minute of recording)," \
    "floor ${floor_record_cpu:-?} %, ratio $(ratio "${record_cpu:-0}" "${floor_record_cpu:-0}")"
  echo "  murla $(split_line "$record_split")"
  echo "  floor $(split_line "$floor_split")"
fi
if [[ -n "${meeting_split:-}" ]]; then
  meeting_cpu="$(awk '$1 == "total" { print $2 }' <<<"$meeting_split")"
  echo "meeting recorder in the app ($meeting_s s from 30 s after it records, audio file on): private dirty memory of" \
    "Murla's processes $meeting_dirty_start MiB at the start, $meeting_dirty_end MiB at the end, ratio" \
    "$(ratio "$meeting_dirty_end" "$meeting_dirty_start") (a flat line is 1.00x;" \
    "$(awk -v a="$meeting_dirty_start" -v b="$meeting_dirty_end" -v s="$meeting_s" 'BEGIN { printf "%+.2f", (b - a) * 60 / s }') MiB a minute);" \
    "CPU $meeting_cpu % of a core${floor_record_cpu:+, against the bare capture floor $floor_record_cpu %, ratio $(ratio "$meeting_cpu" "$floor_record_cpu")}"
  echo "  meeting $(awk '$1 == "process" { printf "%s%s %s %%", (n++ ? ", " : ""), $2, $3 }' <<<"$meeting_split")"
fi
