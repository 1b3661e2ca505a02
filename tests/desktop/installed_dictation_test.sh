#!/usr/bin/env bash
# Murla as a user gets it: installed with `cmake --install` into ~/.local of a
# private HOME, enrolled with `murla --enroll`, started from its launcher
# (`gio launch` of the installed desktop entry, as a desktop's menu does) and
# dictating into a text field with the installed files only. The built-in
# workspace address http://127.0.0.1:8765 is served by the installed server,
# which the installed Murla starts and stops itself. Everything runs in a
# network namespace of its own, so that address belongs to this test.
#
# Checked on the way: the first launch starts and stops the server; the
# enrolment puts the credential into the keyring; a start-at-login entry
# left by a build tree is rewritten to start the installed program with its
# icon; the window's class is the launcher's StartupWMClass; the dictation
# reaches the field and the history; SIGTERM ends Murla, its server and the
# tray's files; once the program is removed, the session's autostart leaves
# the start-at-login entry out.
#
#   installed_dictation_test.sh BUILD-DIR TEXT-TARGET XTEST-KEY REPO
set -uo pipefail
build="$1"
target="$2"
inject="$3"
repo="$4"
here="$repo/tests/desktop"

source "$here/lib/private_network.sh"
enter_private_network "$0" "$@"

source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
source "$here/lib/workspace_server.sh"
skip_without_pulseaudio

work="$(mktemp -d)"
murla_pid=""
server_pid=""
target_pid=""
cleanup_all() {
  [[ -n "$murla_pid" ]] && kill "$murla_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  [[ -n "$target_pid" ]] && kill "$target_pid" 2>/dev/null
  stop_virtual_mic
  stop_accessible_desktop
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
start_accessible_desktop "$work" || exit 1
trap cleanup_all EXIT
data="$HOME/.local/share/com.murla.desktop"
start_session_keyring || { echo "FAIL: gnome-keyring did not start"; exit 1; }

install_into_home "$build" || exit 1
entry="$prefix/share/applications/com.murla.desktop.desktop"
serving() { curl -sf -m 2 -o /dev/null http://127.0.0.1:8765/healthz; }
not_serving() { ! serving; }
server_of() { pgrep -f "^$prefix/bin/murla-workspace-server " | head -1; }

check "nothing serves the built-in address before Murla" not_serving

# The first launch creates the store and starts the installed server, which
# goes with it.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
check "the first launch started the installed server" grep -q "Started the built-in workspace server $prefix/bin/murla-workspace-server" "$work/first-launch.log"
check "the server went with the first launch" wait_until not_serving 50
check "no server process is left" test -z "$(server_of)"
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 || { echo "FAIL: the settings were not written"; exit 1; }

# Enrolment in one step, the server started for it and stopped after.
# Through the process helpers, so that a crash of Murla or of the server it
# starts fails the test and its core is kept.
run_process murla-enroll "$murla" --enroll "Install Test" >"$work/enroll.out" 2>&1
check "murla --enroll succeeds" test $? -eq 0
cat "$work/enroll.out"
check "it says who was enrolled" grep -q '^Enrolled Install Test (device ' "$work/enroll.out"
check "the credential is in the keyring where Murla reads it" \
  test -n "$(secret-tool lookup service com.murla.desktop account workspace-token)"
check "the enrolment left no server running" wait_until not_serving 50

# Start at login, enabled earlier from a build tree.
mkdir -p "$HOME/.config/autostart"
printf '[Desktop Entry]\nType=Application\nName=Murla\nExec="%s" "--minimized"\n' "$build/murla" \
  >"$HOME/.config/autostart/Murla.desktop"

phrase="please send the report to the team tomorrow"
make_speech_wav "$phrase" "$work/speech.wav" || { echo "FAIL: no speech file"; exit 1; }
start_virtual_mic || { echo "FAIL: no virtual microphone"; exit 1; }

# Started from the launcher, as the desktop's menu starts it.
# Murla starts in gio's process folder, where a core of it or of its server lands.
run_process gio-launch gio launch "$entry" >"$work/murla.log" 2>&1
check "gio launch starts the launcher's program" wait_until '[[ -n "$(pgrep -xf "$murla")" ]]' 100
murla_pid="$(pgrep -xf "$murla" | head -1)"
check "the installed server serves the built-in address" wait_until serving 300
server_pid="$(server_of)"
check "the server is Murla's own" test "$(ps -o ppid= -p "${server_pid:-0}" | tr -d ' ')" = "$murla_pid"
main_window() {
  local w
  for w in $(search_windows --onlyvisible --name '^Murla$'); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"murla", "com.murla.desktop"' && { echo "$w"; return; }
  done
}
check "the main window comes up" wait_until '[[ -n "$(main_window)" ]]' 300
window_class="$(xprop -id "$(main_window)" WM_CLASS 2>/dev/null | sed -n 's/.*, "\(.*\)"$/\1/p')"
check "the window's class is the launcher's StartupWMClass ($window_class)" \
  grep -qx "StartupWMClass=$window_class" "$entry"

autostart="$HOME/.config/autostart/Murla.desktop"
check "start at login now starts the installed program" \
  wait_until "grep -qxF 'Exec=\"$murla\" \"--minimized\"' '$autostart'" 100
check "the start-at-login entry carries the icon" grep -qx "Icon=com.murla.desktop" "$autostart"
check "the start-at-login entry is a valid desktop entry" desktop-file-validate "$autostart"
check "the repair left its [autostart-diag] line" \
  grep -q '\[autostart-diag\] refreshed installed LaunchAgent path crash_recovery=false' "$data/logs/murla.log"

# Tap, speak, tap, with the focus in the text field. The speech starts once
# the dictation records: its journal holds the first second of recovery
# audio, however long a loaded machine takes to get there.
# The tap comes once the overlay's voice runtime is up: on a starved machine
# a tap during the start-up queues, and the microphone then opens amid the
# rest of the start-up, past its ten seconds.
check "the overlay's voice runtime has started" overlay_runtime_started 600
check "the text target has the focus" start_text_target --text-file "$work/field"
sleep 1
"$inject" 191 tap
recorded_chunks() { sqlite3 "$data/murla.db" "SELECT count(*) FROM recovery_audio_chunks" 2>/dev/null || echo 0; }
check "the tap starts a recording" wait_until '(( $(recorded_chunks) >= 1 ))' 300
play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
sleep 0.7
"$inject" 191 tap
field_text() { cat "$work/field" 2>/dev/null; }
check "the dictation reaches the field" wait_until '[[ -n "$(field_text)" ]]' 900
words="$(field_text | tr '[:upper:]' '[:lower:]')"
echo "recognised: $words"
heard=0
for word in report team tomorrow; do [[ "$words" == *"$word"* ]] && heard=$((heard + 1)); done
check "the field holds at least two of the key words report, team, tomorrow" test "$heard" -ge 2
check "the history holds the dictation" \
  wait_until '[[ "$(sqlite3 "$data/murla.db" "SELECT count(*) FROM history_records" 2>/dev/null)" == 1 ]]' 100

# SIGTERM: a normal quit, which stops the server and removes the tray's files.
check "the tray's picture is under \$XDG_RUNTIME_DIR" bash -c 'compgen -G "$1/murla-tray-*/murla-tray.png" >/dev/null' _ "$XDG_RUNTIME_DIR"
kill -TERM "$murla_pid"
check "SIGTERM ends Murla" wait_until '! kill -0 "$murla_pid" 2>/dev/null' 150
check "its server went with it" wait_until '! kill -0 "${server_pid:-0}" 2>/dev/null' 100
check "nothing serves the built-in address after Murla" not_serving
check "no tray files are left" bash -c '! compgen -G "$1/murla-tray-*" >/dev/null' _ "$XDG_RUNTIME_DIR"
murla_pid=""
server_pid=""

# Removed (as apt-get remove would), Murla is no longer started at login:
# openbox's autostart runs an entry's Exec through /bin/sh unless its TryExec
# names a program that is not there.
rm -f "$murla"
autostart_runner="$(compgen -G '/usr/lib/*/openbox-xdg-autostart' | head -n 1)"
XDG_CONFIG_HOME="$HOME/.config" XDG_CONFIG_DIRS="$work/no-config" \
  "${autostart_runner:-openbox-xdg-autostart}" --list >"$work/autostart.txt" 2>&1
check "after its removal the session's autostart leaves the entry out" \
  grep -qxF $'\t* Excluded by: TryExec ('"$murla"')' "$work/autostart.txt"

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 80 "$work/murla.log"
  echo "--- first launch"
  tail -n 20 "$work/first-launch.log"
  echo "--- diagnostic log"
  tail -n 40 "$data/logs/murla.log" 2>/dev/null
fi
echo "desktop.dictation_e2e_installed: $failures failed checks"
[[ "$failures" == 0 ]]
