#!/usr/bin/env bash
# The paste keystroke under another keyboard layout, for real: Xvfb with
# openbox and the accessibility bus inside a private D-Bus session, Murla
# started minimised and driven by the probe, and a GTK program of our own
# that is not on the accessibility bus, so the text goes by the clipboard and
# Control+V. After `setxkbmap ru` the layout has no V at all: the paste still
# pastes (nothing Cyrillic is typed) and no key stays held; back on `us` the
# next paste works as well.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
start_insertion_probe "$repo/tests/desktop/insertion_layout_steps.js"

keys_down() { xinput query-state "Virtual core XTEST keyboard" 2>/dev/null | grep -c '=down'; }
layout() { setxkbmap -query | awk '$1 == "layout:" {print $2}'; }

check "the target takes the focus" start_target plain env -u GTK_MODULES NO_AT_BRIDGE=1 "$target" --plain \
  --text-file "$work/plain.text"

to_russian() {
  setxkbmap ru
  check "the layout is Russian alone" same "$(layout)" ru
}
after_step 1 to_russian
check "the target was captured" same "$(step 1 '.applicationId')" MurlaPlainTarget

under_russian() {
  check "the text was pasted under the Russian layout" wait_until '[[ "$(text_of plain)" == "под ru " ]]' 50
  sleep 1.5
  check "no key stays held (nothing repeats)" same "$(keys_down)" 0
  check "nothing more was typed" same "$(text_of plain)" "под ru "
  setxkbmap us
  check "the layout is us again" same "$(layout)" us
}
after_step 2 under_russian
check "the paste under ru was posted" same "$(step 2 '[.ok, .strategy] | @text')" '[true,"command_v"]'

back_on_us() {
  check "the next paste works on us again" wait_until '[[ "$(text_of plain)" == "под ru back on us" ]]' 50
  check "no key stays held" same "$(keys_down)" 0
}
after_step 3 back_on_us
check "the paste on us was posted" same "$(list 3 .)" \
  '{"ok":true,"strategy":"command_v","reason":null,"detail":"command_v textLen=10","uncertain":true}'

end_probe_steps
check "the layout switch was noticed" grep -q 'the keyboard map changed: reading it again' "$work/murla.log"
check "and V bound to a spare key while the layout had none" \
  grep -q 'the keyboard map has no key for keysym 0x76: bound it to the spare keycode' "$work/murla.log"
end_insertion_test desktop.insertion_layout
