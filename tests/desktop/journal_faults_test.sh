#!/usr/bin/env bash
# Dictations the journal cannot keep, for real: the desktop, keyring,
# workspace server (scripted recogniser), virtual microphone and text target
# of dictation_e2e.sh, with Murla's data folder on a small file system of its
# own (a tmpfs, in a mount namespace of the test's own). One Murla start:
# 1. The keyring is locked: the dictation ends on the fallback card, which
#    says so in words, not as the keyring's code.
# 2. The keyring unlocked, the data folder's disk fills while a dictation
#    records: the card says the disk is full.
# 3. Space is free again: the next dictation inserts its text, and the one
#    before is recoverable in the journal with what it had journaled.
#
#   journal_faults_test.sh PROBE MURLA TEXT-TARGET XTEST-KEY SERVER REPO
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
inject="$4"
server="$5"
repo="$6"
here="$repo/tests/desktop"
# The tmpfs lives in a mount namespace of this test: it goes with the test's
# last process, however the test ends.
if [[ -z "${MURLA_OWN_MOUNTS:-}" ]]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace of the test's own (unshare --mount needs root)"
    exit 77
  fi
  exec env MURLA_OWN_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@"
fi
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
# A revision every 100 ms of audio: journal writes all along the recording.
revisions="$(jq -cn '[range(1; 31) | "please send the report \(.)"]')"
check "the scripted recogniser takes its answer" control -X POST "$base/__control/scripts" -H 'Content-Type: application/json' \
  -d "{\"scripts\":[{\"revisions\":$revisions,\"final\":\"$scripted_text\"}]}" -o /dev/null
mkdir -p "$data"
mount -t tmpfs -o size=32m,mode=0700 murla-data "$data" || { echo "FAIL: no tmpfs for the data folder"; exit 1; }
prepare_murla "$murla" || exit 1
cp "$here/step_helpers.js" "$here/journal_faults_steps.js" "$work/"
db() { sqlite3 -cmd '.timeout 5000' "$data/murla.db" "$@"; }
keyring() { /usr/bin/python3 "$here/lib/keyring.py" "$@"; }

start_probe_steps "$probe" "$work/journal_faults_steps.js" --probe-window overlay
wait_for_file "$work/r.1" 900 || { cat "$work/murla.log"; exit 1; }
check "the text target has the focus" start_text_target --text-file "$work/field"
field() { cat "$work/field" 2>/dev/null; }
# The trigger, and the microphone opened for it.
tap_and_listen() {
  "$inject" 191 tap
  # shellcheck disable=SC2119  # the wait is optional
  wait_for_virtual_mic_reader || fail "the microphone was not opened after the tap"
}
# What the card says in step N: its reason line in words, no code in it.
card_reason() { step "$1" '.card.reason // ""'; }
no_code() { [[ ! "$1" =~ [a-z]+_[a-z_]+ ]] || { echo "  a code on the card: $1"; return 1; }; }

# --- 1. The keyring locked.
keyring lock
check "the keyring is locked" same "$(keyring locked)" true
"$inject" 191 tap
touch "$work/d.1"
wait_for_file "$work/r.2" 600 || fail "step 2 gave no answer"
echo "locked keyring: $(list 2 '{state, reason, card}')"
check "the dictation ends on the fallback card" same "$(step 2 .state)" fallback
check "which says the keyring is locked" same "$(card_reason 2)" "钥匙串已锁定，本次语音输入无法加密保存。请解锁登录钥匙串后重试。"
check "in words" no_code "$(step 2 .card)"
printf %s "$session_keyring_password" | keyring unlock
check "the keyring is unlocked" same "$(keyring locked)" false

# --- 2. The disk fills while the dictation records. Its log is emptied
# first, so that every write needs space the disk no longer has.
db 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
# shellcheck disable=SC2034  # read by the wait below, in its eval
events_before="$(db 'SELECT count(*) FROM input_journal_events')"
tap_and_listen
play_into_virtual_mic "$work/speech.wav" &
player=$!
# The disk fills once the dictation has journaled a revision (on a slow
# machine the first one can take longer than a second), so that what it had
# journaled before is there to be kept.
check "the dictation journals a revision" \
  wait_until '(( $(db "SELECT count(*) FROM input_journal_events") > events_before ))' 150
dd if=/dev/zero of="$data/filler" bs=64k status=none 2>/dev/null
check "the data folder's disk is full" test "$(df --output=avail "$data" | tail -1 | tr -d ' ')" -lt 64
wait "$player"
touch "$work/d.2"
wait_for_file "$work/r.3" 600 || fail "step 3 gave no answer"
echo "full disk: $(list 3 '{state, reason, card}')"
mkdir -p "$repo/build/artifacts" 2>/dev/null
import -window root "$repo/build/artifacts/journal-faults-card.png" 2>/dev/null
check "the dictation ends on the fallback card" same "$(step 3 .state)" fallback
check "which says the disk is full" bash -c '[[ "$1" == *磁盘空间*已满* ]]' - "$(card_reason 3)"
check "in words" no_code "$(step 3 .card)"
full_session="$(step 3 '.sessions[-1] // ""')"

# --- 3. Space again: the next dictation goes from the key to the text.
rm -f "$data/filler"
tap_and_listen
sleep 1
play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
sleep 0.7
"$inject" 191 tap
touch "$work/d.3"
wait_for_file "$work/r.4" 600 || fail "step 4 gave no answer"
echo "space again: $(list 4 '{state, reason, card}')"
check "the dictation ends with its text" same "$(step 4 .state)" final
check "the field holds the recognised text" wait_until '[[ "$(field)" == "$scripted_text" ]]' 100
check "the dictation the full disk stopped is recoverable" \
  same "$(db "SELECT state FROM input_sessions WHERE session_id = '$full_session'")" recoverable
check "with the revisions it had journaled" \
  test "$(db "SELECT count(*) FROM input_journal_events WHERE session_id = '$full_session'")" -ge 1

end_probe_steps
if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  grep -v '^dbus-daemon' "$work/murla.log" | tail -n 40
  echo "--- diagnostic log"
  tail -n 40 "$data/logs/murla.log" 2>/dev/null
fi
echo "desktop.journal_faults: $failures failed checks"
[[ "$failures" == 0 ]]
