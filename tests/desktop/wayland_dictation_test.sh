#!/usr/bin/env bash
# Dictation on a Wayland desktop, for real: sway (Debian's) headless with
# XWayland, run as an unprivileged user (sway refuses root) inside a private
# D-Bus session with the accessibility bus, an unlocked keyring holding the
# enrolled device's credential, the workspace server with its scripted
# recogniser and a PulseAudio virtual microphone playing Festival's speech.
# Murla runs on XWayland as a Wayland session starts it. The trigger is the
# desktop's: sway binds F13 to `murla --toggle`, and wtype presses F13 on a
# virtual keyboard of the seat.
#
#   wayland_dictation_test.sh PROBE MURLA TEXT-TARGET SERVER WAYLAND-PASTE REPO
#
# In one session: `murla --toggle` without a running Murla fails and says
# so; the compositor's virtual keyboard pastes into a native Wayland GTK 3
# entry (the keystroke of Murla's fallback paste); dictations through the
# shortcut reach, each exactly once, an XWayland GTK 3 entry at its caret,
# native Wayland GTK 3 (at its caret) and GTK 4 entries directly over the
# accessibility bus, and a native VTE terminal through the paste keystroke
# (the compositor's virtual keyboard; the stand-in RemoteDesktop portal is
# not asked); a native password field and a native window that is not on
# the accessibility bus get nothing typed anywhere, and the overlay's card
# offers the text.
set -uo pipefail
probe="$1"
murla="$2"
target="$3"
server="$4"
paste="$5"
repo="$6"
here="$repo/tests/desktop"
user="murla-wayland"

if ((EUID == 0)); then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --create-home --shell /usr/sbin/nologin "$user" ||
      { echo "FAIL: the user $user could not be made"; exit 1; }
  fi
  # What the test's programs need of the caller's environment, nothing else.
  keep=(PATH="$PATH" LANG="${LANG:-C.UTF-8}")
  for name in MURLA_SPEECH_CACHE KEEP_WORK ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS PROCESS_WAIT_SECONDS; do
    [[ -n "${!name:-}" ]] && keep+=("$name=${!name}")
  done
  exec setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME=/nonexistent "${keep[@]}" \
    bash "$0" "$@"
fi
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"
source "$here/lib/virtual_mic.sh"
skip_without_pulseaudio
source "$here/lib/workspace_server.sh"
for program in sway wtype wl-copy wl-paste swaymsg; do
  type -P "$program" >/dev/null || { echo "FAIL: $program is not installed (scripts/setup --test)"; exit 1; }
done

work="$(mktemp -d)"
probe_pid=""
server_pid=""
pids=()
cleanup_all() {
  [[ -n "$probe_pid" ]] && kill "$probe_pid" 2>/dev/null && wait "$probe_pid" 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  stop_virtual_mic
  [[ -n "${_accessible_bus_pid:-}" ]] && kill "$_accessible_bus_pid" 2>/dev/null
  [[ -n "${sway_pid:-}" ]] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
  [[ -n "${KEEP_WORK:-}" ]] && echo "work folder kept: $work" || rm -rf "$work"
}
trap cleanup_all EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset XDG_DATA_HOME XDG_CONFIG_HOME AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data="$HOME/.local/share/com.murla.desktop"

# The desktop: the shortcut runs `murla --toggle` with sway's environment,
# as a line of the user's sway configuration would.
# (Its exit status is kept for the test.)
cat >"$work/toggle.sh" <<EOF
#!/bin/sh
'$murla' --toggle >>'$work/toggle.log' 2>&1
echo \$? >>'$work/toggle.status'
EOF
chmod +x "$work/toggle.sh"
cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800
xwayland force
bindsym F13 exec '$work/toggle.sh'
EOF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 start_process sway sway -c "$work/sway.conf" \
  >"$work/sway.log" 2>&1
sway_pid=$!
wayland_socket() { find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'wayland-*' | head -1; }
if ! wait_until '[[ -n "$(wayland_socket)" ]] && compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*" >/dev/null' 300; then
  echo "FAIL: sway did not start"; cat "$work/sway.log"; exit 1
fi
# Absolute, so that it holds after the virtual microphone's change of XDG_RUNTIME_DIR.
WAYLAND_DISPLAY="$(wayland_socket)"
SWAYSOCK="$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*" | head -1)"
export WAYLAND_DISPLAY SWAYSOCK XDG_SESSION_TYPE=wayland
swaymsg -q exec "printenv DISPLAY >'$work/display'"
wait_until '[[ -s "$work/display" ]]' 300 || { echo "FAIL: sway started no XWayland"; cat "$work/sway.log"; exit 1; }
DISPLAY="$(cat "$work/display")"
export DISPLAY
wait_until 'xprop -root _NET_SUPPORTED >/dev/null 2>&1' 300 || { echo "FAIL: XWayland does not answer"; exit 1; }
# The headless seat has no keyboard until a client makes one: without one
# nothing has the keyboard focus.
start_process seat-keyboard wtype -s 3600000 -k Shift_L
pids+=($!)

export GTK_MODULES=gail:atk-bridge NO_AT_BRIDGE=0
start_process at-spi-bus-launcher /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1
_accessible_bus_pid=$!

start_session_keyring || { echo "FAIL: gnome-keyring did not start"; exit 1; }
start_workspace_server "$server" scripted || exit 1
enroll_device_into_keyring
scripted_text="Please send the report to the team tomorrow."
check "the scripted recogniser takes its answers" control -X POST "$base/__control/scripts" \
  -H 'Content-Type: application/json' -d "$(jq -nc --arg t "$scripted_text" \
    '{scripts: [range(7) | {revisions: ["please send", "please send the report"], final: $t}]}')" -o /dev/null
make_speech_wav "please send the report to the team tomorrow" "$work/speech.wav" || { echo "FAIL: no speech"; exit 1; }

# No Murla yet: the command says so and fails.
run_process toggle-alone "$murla" --toggle >"$work/alone.out" 2>&1
check "murla --toggle without a running Murla exits 1" test $? -eq 1
check "it says that Murla is not running" grep -qx "murla: Murla is not running" "$work/alone.out"

# focused_window: "SHELL PID" of the window sway focuses (xdg_shell for a
# native Wayland window, xwayland for an X11 one).
focused_window() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused == true) | "\(.shell) \(.pid)"'; }
# start_entry NAME BACKEND ARGS...: a GTK 3 text target on GDK_BACKEND
# BACKEND ("wayland" or "x11"), its entry mirrored in $work/NAME.text; waits
# until its entry has the keyboard focus.
start_entry() {
  local name="$1" backend="$2"
  shift 2
  GDK_BACKEND="$backend" start_process "$name" "$target" --app-id "org.murla.$name" \
    --text-file "$work/$name.text" "$@" >"$work/$name.out" 2>"$work/$name.err"
  entry_pid=$!
  pids+=("$entry_pid")
  wait_until 'grep -q ready "$work/$name.out" 2>/dev/null' 300 || { cat "$work/$name.err"; return 1; }
}
text_of() { cat "$work/$1.text" 2>/dev/null; }

# The fallback paste's keystroke: through the compositor's virtual keyboard
# into the native window that has the focus.
check "a native Wayland GTK 3 entry has the focus" start_entry native-paste wayland
native_pid="$entry_pid"
check "sway shows it as a native window" same "$(focused_window)" "xdg_shell $native_pid"
printf 'pasted from the clipboard' | wl-copy
wait_until '[[ "$(wl-paste --no-newline 2>/dev/null)" == "pasted from the clipboard" ]]' 100
run_process wayland-paste "$paste" control-v >"$work/paste.out" 2>&1
check "the virtual keyboard's Control+V was sent" test $? -eq 0
check "the native entry holds the clipboard's text" \
  wait_until '[[ "$(text_of native-paste)" == "pasted from the clipboard" ]]' 50

# The desktop's GlobalShortcuts portal: sway has none, so a stand-in of ours
# plays the one of GNOME 48 or KDE on the session bus.
start_process portal-standin /usr/bin/python3 "$here/lib/portal_standin.py" "$work/portal.jsonl" \
  >"$work/portal.out" 2>"$work/portal.err"
pids+=($!)
wait_until 'grep -q ready "$work/portal.out" 2>/dev/null' 100 || { echo "FAIL: no portal stand-in"; cat "$work/portal.err"; exit 1; }
portal() {
  gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method "org.murla.test.PortalStandin.$1" voice-trigger >/dev/null
}

# Murla, as a Wayland session starts it (its notice of what works there was
# shown before), with F13 as its trigger key.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
touch "$data/wayland-notice-shown"
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$base\"" ||
  { echo "FAIL: the settings were not written"; exit 1; }
start_virtual_mic || { echo "FAIL: no virtual microphone"; exit 1; }
cp "$here/step_helpers.js" "$work/"
# The first step, then one step per dictation (2 to 7).
{
  cat "$here/wayland_dictation_steps.js"
  for _ in 3 4 5 6 7; do sed -n '/^\/\/--$/,$p' "$here/wayland_dictation_steps.js"; done
} >"$work/steps.js"
start_process murla "$probe" --probe-out "$work/r" --probe-done "$work/d" --probe-steps "$work/steps.js" \
  --probe-window overlay --minimized >"$work/murla.log" 2>&1
probe_pid=$!
if ! wait_for_file "$work/r.1" 600; then
  echo "FAIL: the overlay window did not answer"; cat "$work/murla.log"; exit 1
fi
overlay_runtime_started 600 || fail "the overlay's voice runtime did not start"
check "Murla bound its trigger key through the portal" wait_until \
  'jq -e "select(.method == \"BindShortcuts\") | .shortcuts == [[\"voice-trigger\", {\"description\": \"开始或结束语音输入\", \"preferred_trigger\": \"F13\"}]]" "$work/portal.jsonl" >/dev/null 2>&1' 100
toggles_delivered() { grep -c 'toggle delivered' "$data/logs/murla.log" 2>/dev/null; }
# A hold of the portal's shortcut is no tap, as a hold of the key is not.
portal Press
sleep 1
portal Release
sleep 1
check "a hold of a second through the portal toggles nothing" same "$(toggles_delivered)" 0

# dictate STEP [portal]: F13 (sway runs `murla --toggle`; with "portal" a
# tap of the portal's shortcut instead), the phrase, F13 again; then step
# STEP answers the dictation's outcome.
toggles=0
dictate() {
  if [[ "${2:-}" == portal ]]; then
    portal Press
    portal Release
  else
    wtype -k F13
    toggles=$((toggles + 1))
    wait_until '(($(wc -l <"$work/toggle.status" 2>/dev/null || echo 0) >= toggles))' 100 ||
      fail "sway ran no murla --toggle"
  fi
  # shellcheck disable=SC2119  # the wait is optional
  wait_for_virtual_mic_reader || fail "the microphone was not opened after the shortcut"
  sleep 1
  play_into_virtual_mic "$work/speech.wav" || fail "paplay failed"
  sleep 0.7
  wtype -k F13
  toggles=$((toggles + 1))
  touch "$work/d.$(($1 - 1))"
  wait_for_file "$work/r.$1" 600 || { fail "dictation $1 did not finish"; return 1; }
}
r() { jq -c "$2" "$work/r.$1"; }

# An XWayland GTK 3 entry: direct insertion at its caret.
check "an XWayland GTK 3 entry has the focus" start_entry xwayland-entry x11 --text "[]" --caret 1
check "sway shows it as an X11 window" same "$(focused_window)" "xwayland $entry_pid"
if dictate 2 portal; then
  check "the portal's tap and the shortcut's each toggled once" same "$(toggles_delivered)" 2
  check "every toggle ran murla --toggle, which exited 0" same "$(sort -u "$work/toggle.status")" 0
  check "the XWayland entry holds the text at its caret, once" \
    wait_until '[[ "$(text_of xwayland-entry)" == "[$scripted_text]" ]]' 50
  check "the overlay showed the final text" jq_holds 'index("final") != null' <<<"$(r 2 .states)"
  check "one history record" same "$(r 2 '.history | length')" 1
fi

# insertion_of STEP: the outcome of dictation STEP's insertion (the first
# dictation is step 2), as its diagnostic line gives it once written: a
# paste's line comes after its check that the text went in.
insertion_of() {
  local pattern='\[paste-diag\] end ok=[a-z]* strategy=[a-z_]*' n=$(($1 - 1))
  wait_until "(( \$(grep -c '\[paste-diag\] end' \"\$data/logs/murla.log\") >= $n ))" 50
  grep -o "$pattern" "$data/logs/murla.log" | sed -n "${n}p"
}
direct='[paste-diag] end ok=true strategy=accessibility_selected_text'
keystroke='[paste-diag] end ok=true strategy=command_v'
refused='[paste-diag] end ok=false strategy=clipboard'
card_offers_text() {
  check "the overlay shows the fallback card" same "$(r "$1" .overlay.state)" '"fallback"'
  check "the card offers the text" same "$(r "$1" .overlay.fallbackText)" "\"$scripted_text\""
}
# Nothing typed into the entries of the earlier cases.
entries_untouched() {
  check "nothing more in the XWayland entry" same "$(text_of xwayland-entry)" "[$scripted_text]"
  check "nothing more in the native GTK 3 entry" same "$(text_of native-entry)" "[$scripted_text]"
}

# A native Wayland GTK 3 entry, which X11 cannot see: the context comes from
# the accessibility bus, and the text goes in directly at the caret.
check "a native Wayland GTK 3 entry has the focus" start_entry native-entry wayland --text "[]" --caret 1
check "sway shows it as a native window" same "$(focused_window)" "xdg_shell $entry_pid"
if dictate 3; then
  check "the native GTK 3 entry holds the text at its caret, once" \
    wait_until '[[ "$(text_of native-entry)" == "[$scripted_text]" ]]' 50
  check "its caret is after the text" same "$(cut -d' ' -f1 "$work/native-entry.text.caret")" "$((${#scripted_text} + 1))"
  check "it went in directly" same "$(insertion_of 3)" "$direct"
  check "nothing was typed into the XWayland entry" same "$(text_of xwayland-entry)" "[$scripted_text]"
  check "one history record more" same "$(r 3 '.history | length')" 2
fi

# start_toolkit NAME ARGS...: toolkit_target.py ARGS on the Wayland backend,
# its commands on a FIFO; waits until its window has the focus.
start_toolkit() {
  local name="$1"
  shift
  open_command_fifo "$name"
  GDK_BACKEND=wayland start_process "$name" bash -c 'exec /usr/bin/python3 "$@" <"$0"' "$work/$name.in" \
    "$here/toolkit_target.py" "$@" >"$work/$name.out" 2>"$work/$name.err"
  entry_pid=$!
  pids+=("$entry_pid")
  wait_until 'grep -q ready "$work/$name.out" 2>/dev/null' 300 || { cat "$work/$name.err"; return 1; }
  wait_until '[[ "$(focused_window)" == "xdg_shell $entry_pid" ]]' 50
}

# A native GTK 4 entry: found by the walk down its tree, the text directly.
check "a native Wayland GTK 4 entry has the focus" start_toolkit gtk4 gtk4 org.murla.gtk4Target
if dictate 4; then
  check "the GTK 4 entry holds the text, once" same "$(field_of gtk4 text)" "$scripted_text"
  check "it went in directly" same "$(insertion_of 4)" "$direct"
  entries_untouched
fi

# Its password field: nothing typed anywhere, the card.
check "the focus is in the GTK 4 password field" same "$(toolkit_command gtk4 "focus password")" "focused password"
if dictate 5; then
  card_offers_text 5
  check "the insertion was refused" same "$(insertion_of 5)" "$refused"
  sleep 0.5
  check "nothing in the password field" same "$(field_of gtk4 password)" ""
  check "nothing more in the GTK 4 entry" same "$(field_of gtk4 text)" "$scripted_text"
  entries_untouched
fi

# A native VTE terminal, which takes no text over the bus: the paste
# keystroke through the compositor's virtual keyboard, Control+Shift+V for
# a terminal emulator. The RemoteDesktop portal is for compositors without
# a virtual keyboard: the user is not asked here.
check "a native Wayland VTE terminal has the focus" start_toolkit vte vte xfce4-terminal "$work/terminal.bytes"
if dictate 6; then
  check "the terminal received exactly the text" \
    wait_until '[[ "$(cat "$work/terminal.bytes" 2>/dev/null)" == "$scripted_text" ]]' 50
  check "it got the paste keystroke" same "$(insertion_of 6)" "$keystroke"
  check "Control+Shift+V, as terminal emulators paste" \
    grep -q 'Control+Shift+V posted to the captured target window' "$work/murla.log"
  check "the RemoteDesktop portal was not asked" \
    jq -se 'map(select(.interface == "org.freedesktop.portal.RemoteDesktop")) == []' "$work/portal.jsonl"
  entries_untouched
fi

# A native window that is not on the accessibility bus: nothing tells Murla
# where the user is, so nothing is typed anywhere (the XWayland entry, which
# X11 still names, included) and the card offers the text.
GTK_MODULES="" NO_AT_BRIDGE=1 check "a native GTK 3 entry off the accessibility bus has the focus" \
  start_entry off-bus wayland
if dictate 7; then
  card_offers_text 7
  check "nothing was inserted" same "$(insertion_of 7)" "$refused"
  sleep 0.5
  check "nothing in the entry off the bus" same "$(text_of off-bus)" ""
  check "nothing more in the GTK 4 entry" same "$(field_of gtk4 text)" "$scripted_text"
  check "nothing more in the terminal" same "$(cat "$work/terminal.bytes")" "$scripted_text"
  entries_untouched
  check "every dictation left one history record, the cards' too" same "$(r 7 '.history | length')" 6
fi

touch "$work/d.7" "$work/d"
wait "$probe_pid"
check "murla exited 0" test $? -eq 0
probe_pid=""
if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; tail -n 80 "$work/murla.log"
  echo "--- insertion"; grep -E 'murla::(inject|platform|context)' "$work/murla.log" | tail -n 30
  echo "--- diagnostic log"; tail -n 60 "$data/logs/murla.log" 2>/dev/null
  echo "--- toggle log"; cat "$work/toggle.log" 2>/dev/null
  echo "--- sway log"; tail -n 20 "$work/sway.log"
fi
echo "desktop.wayland_dictation: $failures failed checks"
[[ "$failures" == 0 ]]
