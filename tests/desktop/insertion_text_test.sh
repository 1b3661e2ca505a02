#!/usr/bin/env bash
# Direct insertion goes where the user was typing, for real: Xvfb with
# openbox and the accessibility bus inside a private D-Bus session, Murla
# started minimised and driven by the probe, GTK text targets of our own on
# the bus. Into a non-empty entry with the caret in the middle the text goes
# in at the caret (offsets in characters, the text's length in bytes for the
# toolkit) and the caret ends after it, so a second insertion follows the
# first; over a selection the text replaces what was selected.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
start_insertion_probe "$repo/tests/desktop/insertion_text_steps.js"

# "héllo wörld" with the caret after "héllo " (six characters, seven bytes).
check "the caret target takes the focus" start_target caret "$target" --app-id org.murla.CaretTarget \
  --text "héllo wörld" --caret 6 --text-file "$work/caret.text"
check "its caret is in the middle" wait_until '[[ "$(caret_of caret)" == "6 6" ]]'

after_caret() {
  check "the text went in at the caret, the second after the first" \
    same "$(text_of caret)" "héllo new 世界 again wörld"
  check "the caret is left after the inserted text" same "$(caret_of caret)" "19 19"
  # "this is a test" with "test" selected.
  check "the selection target takes the focus" start_target selection "$target" --app-id org.murla.SelectionTarget \
    --text "this is a test" --select 10 14 --text-file "$work/selection.text"
  check "its last word is selected" wait_until '[[ "$(caret_of selection)" == "14 10" ]]'
}
after_step 1 after_caret
check "the caret target was captured with its editable entry" \
  same "$(step 1 '[.context.applicationId, .context.focusedElementRole] | @text')" '["org.murla.CaretTarget","AXTextArea"]'
check "both insertions were direct" same "$(list 1 '[.first, .second] | map(.strategy + " " + (.ok | tostring))')" \
  '["accessibility_selected_text true","accessibility_selected_text true"]'

after_selection() {
  check "the text replaced the selection" same "$(text_of selection)" "this is a success"
  check "with the caret after it" same "$(caret_of selection)" "17 17"
}
after_step 2 after_selection
check "the selection insertion was direct" same "$(list 2 .result)" \
  '{"ok":true,"strategy":"accessibility_selected_text","reason":null,"detail":"accessibility_selected_text textLen=7","uncertain":false}'

end_probe_steps
log="$data/logs/murla.log"
check "no inserted text reaches a log" bash -c "! grep -q -e '世界' -e 'success' '$log' '$work/murla.log'"
end_insertion_test desktop.insertion_text
