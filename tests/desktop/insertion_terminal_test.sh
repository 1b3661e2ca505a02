#!/usr/bin/env bash
# Pasting into a terminal emulator, for real: Xvfb with openbox and the
# accessibility bus inside a private D-Bus session, Murla started minimised
# and driven by the probe, and xterm (Debian's) running `cat` on a raw
# terminal, so a file holds exactly the bytes the terminal received. Control+V
# would send it the control character 0x16; Murla pastes with the chord of
# the window's class, for xterm Shift+Insert from the PRIMARY selection, and
# the terminal receives the text itself. No key stays held afterwards.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
start_insertion_probe "$repo/tests/desktop/insertion_terminal_steps.js"

# What XTest left pressed: "key[N]=down" lines.
keys_down() { xinput query-state "Virtual core XTEST keyboard" 2>/dev/null | grep -c '=down'; }

start_terminal() {
  xterm -u8 -e sh -c "stty raw -echo; echo ready >'$work/terminal.out'; exec cat >'$work/terminal.bytes'" \
    2>"$work/terminal.err" &
  pids+=($!)
  wait_until 'grep -q ready "$work/terminal.out" 2>/dev/null' 600 || return 1
  wait_until 'terminal_window="$(search_windows --onlyvisible --class "^XTerm$" | head -1)"; [[ -n "$terminal_window" ]]' 200 ||
    return 1
  wait_until '[[ "$(active_window)" == "$(printf 0x%x "$terminal_window")" ]]' 200
}
check "xterm takes the focus" start_terminal
# shellcheck disable=SC2154  # set in the wait_until condition above
check "its window says it is xterm" grep -q '"xterm", "XTerm"' <(xprop -id "$terminal_window" WM_CLASS)

received() {
  sleep 0.5
  check "the terminal received exactly the text" \
    same "$(od -An -c "$work/terminal.bytes" | tr -s ' ')" "$(printf 'echo héllo 世界' | od -An -c | tr -s ' ')"
  check "no key stays held" same "$(keys_down)" 0
}
after_step 1 received
check "xterm was captured" same "$(step 1 '[.context.applicationId, .context.windowId] | @text')" \
  "[\"XTerm\",$((terminal_window))]"
check "the paste was posted" same "$(step 1 '[.result.ok, .result.strategy] | @text')" '[true,"command_v"]'

end_probe_steps
check "the chord is logged" grep -q 'Shift+Insert posted to the captured target window' "$work/murla.log"
end_insertion_test desktop.insertion_terminal
