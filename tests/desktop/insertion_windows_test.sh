#!/usr/bin/env bash
# The paste keystroke goes to the window the user was in, or nowhere, for
# real: Xvfb with openbox and the accessibility bus inside a private D-Bus
# session, Murla started minimised and driven by the probe, and GTK programs
# of our own that are not on the accessibility bus (so the text goes by the
# clipboard and Control+V, after Murla brought the target back).
# - A target whose window is unmapped while its process lives on (and no
#   other window takes the focus, so the window manager still names it the
#   active window): the insertion fails, nothing is typed anywhere, and the
#   fallback card offers the text.
# - A program with two windows, the user typing in its second: another
#   program comes in front; the text lands in the second window, not in the
#   program's first.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
# The card below is shown by a paste the probe asks for, not by the runtime,
# so the runtime's own start (which hides the overlay) must be over first, or
# it hides the card.
start_insertion_probe "$repo/tests/desktop/insertion_windows_steps.js"
plain=(env -u GTK_MODULES NO_AT_BRIDGE=1 "$target" --plain)

check "the hiding target takes the focus" start_target hiding "${plain[@]}" --text-file "$work/hiding.text"
hiding_window="$target_window"

hide_the_target() {
  check "the voice runtime has started" overlay_runtime_started 600
  xdotool windowunmap --sync "$hiding_window"
  check "its window is unmapped" bash -c "xwininfo -id $hiding_window | grep -q 'IsUnMapped'"
  check "its process lives on" kill -0 "${pids[-1]}"
  echo "active window after the unmap: $(active_window)"
}
after_step 1 hide_the_target
check "the hiding target was captured" same "$(step 1 .windowId)" "$((hiding_window))"

hidden_target_failed() {
  sleep 0.5
  check "nothing was typed into the hidden target" test -z "$(text_of hiding)"
  check "the text waits on the clipboard" same "$(xclip -o -selection clipboard 2>/dev/null)" "into a hidden window"
  check "the fallback card is shown" wait_until '[[ -n "$(overlay_window)" ]]'
  check "the two-window target takes the focus" start_target two "${plain[@]}" --text-file "$work/two.text" \
    --second-window "$work/two-second.text"
  check "its second window has the focus" wait_until 'grep -q "focus second" "$work/two.out"'
  second_window="$(search_windows --onlyvisible --name '^Murla text target 2$' | head -1)"
}
after_step 2 hidden_target_failed
check "the insertion into the hidden window failed" same "$(list 2 .result)" \
  '{"ok":false,"strategy":"command_v","reason":"target_activation_failed","detail":"target_application_activation_rejected","uncertain":false}'
check "the card offers the text" same "$(step 2 '[.state.state, .state.fallbackText] | @text')" \
  '["fallback","into a hidden window"]'

another_in_front() {
  check "another program comes in front" start_target other "${plain[@]}" --text-file "$work/other.text"
}
after_step 3 another_in_front
check "the capture names the second window" same "$(step 3 .windowId)" "$((second_window))"

into_the_second_window() {
  check "the text lands in the second window" wait_until '[[ "$(text_of two-second)" == "to the second window" ]]' 50
  check "not in the program's first window" test -z "$(text_of two)"
  check "nor in the other programs" test -z "$(text_of other)$(text_of hiding)"
  check "the second window is in front again" same "$(active_window)" "$(printf '0x%x' "$second_window")"
}
after_step 4 into_the_second_window
check "the paste was posted" same "$(step 4 '.ok')" true

end_probe_steps
end_insertion_test desktop.insertion_windows
