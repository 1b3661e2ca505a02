#!/usr/bin/env bash
# The desktop test helpers notice how the processes of a test end. Small
# desktop tests of their own, each run as a test script is run, with stand-in
# processes: one that dies of SIGSEGV after the last check, one that
# crashes when the test stops it, one that aborts in the foreground, a
# daemon-like grandchild that crashes in its parent's folder once the
# parent's end is recorded, a sanitizer report, and a wait that runs out
# must each fail their test with what happened; a process the test stops
# itself, one still running at the end and a plain non-zero exit must not. A
# window manager that ends at once fails the start of the desktop with what
# happened. Then the real desktop probe, after a
# step whose check passed, dies of SIGSEGV instead of quitting, and its test
# fails with the core dump kept; and the probe stopped by SIGTERM between
# two steps exits 0 at once.
#
#   process_ends_test.sh PROBE REPO [SECONDS]
#
# SECONDS is the time ctest gives the test. The inner tests then share all
# of it but a margin: one that is still running at its share's end is
# stopped, and what it printed is shown, where ctest would kill the whole
# test without a word.
set -uo pipefail
probe="$1"
repo="$2"
here="$repo/tests/desktop"
# An inner test stopped at its limit has this long to end itself (its exit
# handler ends what it started) before it is killed.
stop_grace=15
test_seconds="${3:-}"
if [[ -n "$test_seconds" ]]; then
  inner_deadline=$((SECONDS + test_seconds - stop_grace - 15))
else
  inner_deadline=""
fi
source "$here/checks.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The inner tests keep their process folders below the work folder.
export TMPDIR="$work"

# Stopped at its limit (timeout sends SIGTERM), an inner test says what it
# was running and shows the probe's log, then its exit handler ends what it
# started.
# shellcheck disable=SC2016  # written into the inner tests as it is
stopped_at_limit='_stopped_at_limit() {
  echo "--- stopped at the time limit while running: $BASH_COMMAND"
  local i
  for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do echo "    in ${FUNCNAME[i]}, called at ${BASH_SOURCE[i + 1]}:${BASH_LINENO[i]}"; done
  if [[ -f "${work:-}/murla.log" ]]; then
    echo "--- the end of the probe'"'"'s log"
    tail -n 40 "$work/murla.log"
  fi
  exit 124
}'
# Runs one inner test (its lines after the helpers) and leaves its output in
# $work/NAME.out and its exit status in $work/NAME.status; says how long it
# took. It is given 200 s, and no more than what is left of the whole test's
# time; one that runs out of it is shown with what it printed.
run_inner() { # NAME BODY
  local limit=200 began=$SECONDS status
  [[ -n "$inner_deadline" ]] && ((inner_deadline - SECONDS < limit)) && limit=$((inner_deadline - SECONDS))
  if ((limit <= 0)); then
    echo "inner test $1 not run: no time is left of the test's $test_seconds s" >"$work/$1.out"
    echo 124 >"$work/$1.status"
    fail "$1: there was time left to run it"
    return
  fi
  {
    echo 'set -uo pipefail'
    echo "source '$here/checks.sh'"
    echo "$stopped_at_limit"
    echo 'trap _stopped_at_limit TERM'
    echo "$2"
    echo '[[ "$failures" == 0 ]]'
  } >"$work/$1.sh"
  (cd "$work" && timeout -k "$stop_grace" "$limit" bash "$work/$1.sh" >"$work/$1.out" 2>&1)
  status=$?
  echo "$status" >"$work/$1.status"
  echo "inner test $1: status $status after $((SECONDS - began)) s"
  if ((status == 124 || status == 137)); then
    echo "--- inner test $1 was stopped at its limit of $limit s; it printed:"
    sed 's/^/    /' "$work/$1.out"
  fi
}
status_of() { cat "$work/$1.status"; }
output_has() { grep -qE "$2" "$work/$1.out" || { echo "  no line /$2/ in:"; sed 's/^/    /' "$work/$1.out"; return 1; }; }
kept_folder() { sed -n 's/^processes: .* kept in \(.*\)$/\1/p' "$work/$1.out"; }
cores_can_be_kept() { [[ "$(cat /proc/sys/kernel/core_pattern)" != [/\|]* && "$(ulimit -c)" != 0 ]]; }
# A program built with AddressSanitizer makes no core dump (its shadow memory
# would make it huge). Its symbols name the sanitizer's start, whether it
# links the runtime as a library (gcc) or holds it (clang). grep reads all of
# readelf's output: with -q it could end first, readelf would then die of
# SIGPIPE, and pipefail would read that as "no sanitizer".
makes_core_dumps() { ! readelf --dyn-syms -W "$1" 2>/dev/null | grep ' __asan_init$' >/dev/null; }

# name | what must happen | body of the inner test
while IFS='|' read -r name expect body; do
  [[ -n "$name" ]] || continue
  # Only its core dump tells of the grandchild's crash.
  if [[ "$name" == grandchild-core ]] && ! cores_can_be_kept; then
    echo "not run: $name (core dumps cannot be kept here)"
    continue
  fi
  run_inner "$name" "$body"
  if [[ "$expect" == pass ]]; then
    check "$name: the test passes" same "$(status_of "$name")" 0
    check "$name: nothing is kept" test -z "$(kept_folder "$name")"
  else
    check "$name: the test fails" test "$(status_of "$name")" -ne 0
    check "$name: it says why" output_has "$name" "$expect"
    check "$name: the folders are kept" test -d "$(kept_folder "$name")"
  fi
done <<'CASES'
after-the-last-check|^FAIL: crasher \(pid [0-9]+\) died of SIGSEGV$|start_process crasher bash -c 'until [[ -e "$TMPDIR/checked" ]]; do sleep 0.1; done; kill -SEGV $$'; crasher=$!; check "a check before it" true; touch "$TMPDIR/checked"; wait_until "! kill -0 $crasher 2>/dev/null" 300
crash-when-stopped|^FAIL: stopped \(pid [0-9]+\) died of SIGSEGV$|start_process stopped bash -c 'trap "trap - SEGV; kill -SEGV \$\$" TERM; touch "$TMPDIR/trap-set"; while :; do sleep 0.1; done'; wait_for_file "$TMPDIR/trap-set" 300; kill $!; wait $!
foreground-abort|^FAIL: aborted \(pid [0-9]+\) died of SIGABRT$|run_process aborted bash -c 'kill -ABRT $$'; check "its status is the shell's for SIGABRT" test $? -eq 134
grandchild-core|^FAIL: a process started from the folder of parent \(pid [0-9]+\) left a core dump|start_process parent bash -c '(until [[ -e "$TMPDIR/parent-ended" ]]; do sleep 0.1; done; kill -SEGV $BASHPID) & exit 0'; wait $!; touch "$TMPDIR/parent-ended"; wait_until 'ls "$process_folder"/core* >/dev/null 2>&1' 100
sanitizer-report|^--- sanitizer report .*/sanitizer\.[0-9]+$|ASAN_OPTIONS=detect_leaks=0 start_process reporter bash -c 'echo "ERROR: AddressSanitizer: heap-use-after-free" >"${ASAN_OPTIONS##*log_path=}.$$"'; wait $!
wait-runs-out|^FAIL: waited 1 s for hung \(pid [0-9]+\) to end; it still runs$|start_process hung sleep 60; SECONDS=0; wait_process $! 1; check "the wait returns soon after its limit" test "$SECONDS" -le 10
stopped-by-the-test|pass|start_process sleeper sleep 60; kill $!; wait $!; check "it ended by the signal sent" test $? -eq 143
running-at-the-end|pass|start_process sleeper sleep 60; trap 'echo "the test handler runs"' EXIT
non-zero-exit|pass|start_process three bash -c 'exit 3'; wait $!; check "its status" test $? -eq 3
CASES

check "running-at-the-end: the test's own exit handler still runs" output_has running-at-the-end '^the test handler runs$'

# A core dump of the web engine's own process (a stand-in of that name) is
# shown, and fails nothing.
mkdir -p "$work/webkit2gtk-4.1"
cp "$(type -P bash)" "$work/webkit2gtk-4.1/WebKitWebProcess"
run_inner engine-core "start_process parent bash -c \"('$work/webkit2gtk-4.1/WebKitWebProcess' -c 'kill -SEGV \\\$\\\$') & wait; exit 0\"; wait \$!"
check "engine-core: the test passes" same "$(status_of engine-core)" 0
check "engine-core: the core dump is noted" output_has engine-core "^note: the web engine's WebKitWebProcess left a core dump \\(not counted as a failure\\)"
if cores_can_be_kept; then
  check "after-the-last-check: its core dump is kept in its folder" \
    bash -c "ls '$(kept_folder after-the-last-check)'/crasher.*/core* >/dev/null"
else
  echo "core dumps cannot be kept here: core_pattern $(cat /proc/sys/kernel/core_pattern), ulimit -c $(ulimit -c)"
fi

# A window manager that ends before it has announced itself fails the start
# of the desktop, saying so, instead of being waited for.
mkdir -p "$work/wm-ends-bin"
printf '#!/bin/sh\nexit 1\n' >"$work/wm-ends-bin/openbox"
chmod +x "$work/wm-ends-bin/openbox"
run_inner wm-ends "
source '$repo/scripts/lib/virtual_display.sh'
PATH='$work/wm-ends-bin':\$PATH
start_desktop_test 1280x800x24
check 'the start of the desktop fails' test \$? -ne 0"
check "wm-ends: the test passes" same "$(status_of wm-ends)" 0
check "wm-ends: it says why" output_has wm-ends '^openbox ended before it managed the display :[0-9]+ \(started 3 times; Xvfb runs\); its output:$'

# The real application: the probe answers its one step, the check of it
# passes, the test lets it quit, and it dies of SIGSEGV instead.
printf 'return { answered: true };\n' >"$work/one_step.js"
run_inner probe-crash "
source '$repo/scripts/lib/virtual_display.sh'
start_desktop_test 1280x800x24 || exit 1
start_probe_steps '$probe' '$work/one_step.js' --probe-crash
after_step 1 true
check 'the step answered' same \"\$(step 1 .answered)\" true
check 'the probe finished its steps' wait_for_file \"\$work/r\"
touch \"\$work/d\"
wait_until '! kill -0 \"\$probe_pid\" 2>/dev/null' 300"
check "probe-crash: the check of the step passed" output_has probe-crash '^ok: the step answered$'
check "probe-crash: the test fails" test "$(status_of probe-crash)" -ne 0
check "probe-crash: it says the probe died of the signal" output_has probe-crash '^FAIL: murla \(pid [0-9]+\) died of SIGSEGV$'
crash_folder="$(kept_folder probe-crash)"
if cores_can_be_kept && makes_core_dumps "$probe"; then
  check "probe-crash: its core dump is kept" bash -c "ls '$crash_folder'/murla.*/core >/dev/null"
  if command -v gdb >/dev/null; then
    check "probe-crash: the backtrace shows the raise" bash -c "grep -q 'raise' '$crash_folder'/murla.*/core.backtrace"
  fi
fi

# The real application stopped by SIGTERM while the probe waits between two
# steps: the probe's worker ends with the event loop, and the process exits 0
# at once instead of driving pages that are gone.
printf 'return { answered: 1 };\n//--\nreturn { answered: 2 };\n' >"$work/two_steps.js"
run_inner probe-terminated "
source '$repo/scripts/lib/virtual_display.sh'
start_desktop_test 1280x800x24 || exit 1
start_probe_steps '$probe' '$work/two_steps.js'
check 'step 1 answered' wait_for_file \"\$work/r.1\"
kill -TERM \"\$probe_pid\"
wait_process \"\$probe_pid\" 15
check 'murla exited 0 after SIGTERM' test \$? -eq 0
probe_pid=''
check 'step 2 never ran' test ! -e \"\$work/r.2\""
check "probe-terminated: the test passes" same "$(status_of probe-terminated)" 0
check "probe-terminated: the probe ended by the signal within its wait" output_has probe-terminated '^ok: murla exited 0 after SIGTERM$'

if [[ "$failures" != 0 ]]; then
  for f in "$work"/*.out; do echo "--- $f"; cat "$f"; done
fi
echo "desktop.process_ends: $failures failed checks"
[[ "$failures" == 0 ]]
