#!/usr/bin/env bash
# Text insertion into other programs for real: Xvfb with openbox inside a
# private D-Bus session with the accessibility bus, Murla started minimised
# and driven by the probe, and GTK text targets of our own that write their
# entry's text to a file. A target that is not on the accessibility bus gets
# the text through the clipboard and Control+V after Murla activated it again
# (another target was in front); an editable entry on the bus gets it
# directly; a password entry gets nothing typed, the text stays on the
# clipboard and the overlay shows the fallback card. The diagnostic log
# carries the text's length, never the text.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"

# The first target is not on the accessibility bus.
check "the target without accessibility takes the focus" \
  start_target plain env -u GTK_MODULES NO_AT_BRIDGE=1 "$target" --plain --text-file "$work/plain.text"
plain_pid="$target_pid"
plain_window="$target_window"

start_insertion_probe "$repo/tests/desktop/insertion_steps.js"

start_editable() {
  check "the accessible target takes the focus" start_target editable "$target" --text-file "$work/editable.text"
  editable_window="$target_window"
}
after_step 1 start_editable
check "the first target is captured without an element" \
  same "$(step 1 '[.processId, .applicationId, .focusedElementRole] | @text')" "[$plain_pid,\"MurlaPlainTarget\",\"unknown\"]"

read_back_paste() {
  wait_until '[[ "$(text_of plain)" == "pasted 世界" ]]' 50
  check "the clipboard text reaches the first target" same "$(text_of plain)" "pasted 世界"
  check "which was activated again" same "$(active_window)" "$(printf '0x%x' "$plain_window")"
  activate_window "$editable_window"
}
after_step 2 read_back_paste
check "Control+V was posted" \
  same "$(list 2 .)" '{"ok":true,"strategy":"command_v","reason":null,"detail":"command_v textLen=13","uncertain":true}'

start_password() {
  wait_until '[[ "$(text_of editable)" == "direct 世界" ]]' 50
  check "the direct insertion reaches the entry" same "$(text_of editable)" "direct 世界"
  check "the password target takes the focus" start_target password "$target" --password \
    --app-id org.murla.PasswordTarget --text-file "$work/password.text"
  # The card of the next paste would be hidden by the runtime's own start.
  check "the voice runtime has started" overlay_runtime_started 600
}
after_step 3 start_password
check "the editable entry took the text directly" same "$(list 3 .result)" \
  '{"ok":true,"strategy":"accessibility_selected_text","reason":null,"detail":"accessibility_selected_text textLen=13","uncertain":false}'

look_at_fallback() {
  sleep 0.5
  check "nothing was typed into the password entry" test -z "$(text_of password)"
  check "the text waits on the clipboard" same "$(xclip -o -selection clipboard 2>/dev/null)" "secret words"
  local overlay
  overlay="$(overlay_window)"
  check "the fallback card is shown" test -n "$overlay"
  [[ -n "$overlay" ]] && check "at its size above the bottom" same "$(geometry "$overlay")" "356,480 568x272 depth 24"
}
after_step 4 look_at_fallback
check "a password entry is not worth trying" same "$(list 4 .result)" \
  '{"ok":false,"strategy":"clipboard","reason":"no_writable_target","detail":"target has no writable text element","uncertain":false}'
check "the overlay state carries the fallback" same "$(list 4 '[.state.state, .state.fallbackText, .state.fallbackReason]')" \
  '["fallback","secret words","no_writable_target"]'

end_probe_steps

log="$data/logs/murla.log"
check "the direct insertion is logged" grep -q '\[paste-diag\] begin target=external role=AXTextArea caret=true focusable=true enabled=true read_only=Some(false) direct_ax=true post_event=true ax_trusted=true$' "$log"
check "the password field is logged by its role" grep -q '\[paste-diag\] begin target=external role=AXSecureTextField ' "$log"
check "the outcomes are logged" grep -q '\[paste-diag\] end ok=true strategy=command_v reason=none uncertain=true$' "$log"
check "no inserted text reaches a log" bash -c "! grep -q -e '世界' -e 'secret words' '$log' '$work/murla.log'"
end_insertion_test desktop.insertion
