#!/usr/bin/env bash
# Dictated text never reaches a password field, for real: Xvfb with openbox
# and the accessibility bus inside a private D-Bus session, Murla started
# minimised and driven by the probe.
# - A GTK program of our own: the target is captured in its text entry, then
#   the focus moves on (Tab) to the password entry below before the text
#   arrives. Nothing is inserted or pasted there; the text waits on the
#   clipboard and the fallback card offers it.
# - Debian's Chromium, started after Murla without any accessibility switch:
#   Murla has turned the desktop's accessibility on (org.a11y.Status
#   IsEnabled) and asked for the browser's tree, so the focused
#   <input type=password> is captured as a password field and gets nothing,
#   also when the capture came before the tree (a target of role "unknown").
#   Its text field then takes the text.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
# The fallback card is shown by a paste the probe asks for, not by the
# runtime, so the runtime's own start (which hides the overlay) must be over
# before that paste, or it hides the card.
start_insertion_probe "$repo/tests/desktop/insertion_password_steps.js"

check "the target takes the focus in its text entry" start_target login "$target" --app-id org.murla.LoginTarget \
  --text-file "$work/login.text" --password-below "$work/login-password.text"

to_the_password_entry() {
  check "the voice runtime has started" overlay_runtime_started 600
  xdotool key Tab
  check "Tab moves the focus to the password entry" wait_until 'grep -q "focus password" "$work/login.out"'
}
after_step 1 to_the_password_entry
check "the target was captured in its text entry" \
  same "$(step 1 '[.applicationId, .focusedElementRole] | @text')" '["org.murla.LoginTarget","AXTextArea"]'

# The fallback card, the clipboard and the two entries after the insertion.
refused_into_password_entry() {
  sleep 0.5
  check "nothing reached the password entry" test -z "$(text_of login-password)"
  check "nor the text entry" test -z "$(text_of login)"
  check "the text waits on the clipboard" same "$(xclip -o -selection clipboard 2>/dev/null)" "first secret"
}
after_step 2 refused_into_password_entry
check "the insertion found a password field" same "$(list 2 .result)" \
  '{"ok":false,"strategy":"clipboard","reason":"no_writable_target","detail":"target has no writable text element","uncertain":false}'
check "the fallback card offers the text" same "$(step 2 '[.state.state, .state.fallbackText] | @text')" \
  '["fallback","first secret"]'

# Chromium, after Murla switched the desktop's accessibility on.
accessibility_switch() {
  gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Get org.a11y.Status "$1"
}
mkfifo "$work/browser.in"
browser_command() {
  local lines
  lines="$(wc -l <"$work/browser.out")"
  echo "$1" >&7
  wait_until "[[ \$(wc -l <'$work/browser.out') -gt $lines ]]" 100 && tail -1 "$work/browser.out"
}
# A real click (XTest) into the browser's field ID, as the user gives it the
# focus.
click_field() {
  local at
  at="$(browser_command "where $1")"
  [[ "$at" == at\ * ]] || return 1
  # shellcheck disable=SC2086  # "X Y": two arguments
  xdotool mousemove ${at#at } click 1
}
start_browser() {
  check "Murla switched the desktop's accessibility on" same "$(accessibility_switch IsEnabled)" "(<true>,)"
  check "but started no screen reader" same "$(accessibility_switch ScreenReaderEnabled)" "(<false>,)"
  env -u GTK_MODULES node "$repo/tests/desktop/browser_target.mjs" "$repo/web" <"$work/browser.in" \
    >"$work/browser.out" 2>"$work/browser.err" &
  pids+=($!)
  exec 7>"$work/browser.in"
  check "the browser's page is up" wait_until 'grep -q ready "$work/browser.out"' 300
  check "a click puts the focus in its password field" click_field password
}
after_step 3 start_browser

no_password_typed() {
  sleep 0.5
  check "nothing reached the browser's password field" same "$(browser_command values)" '{"text":"","password":""}'
  check "a click puts the focus in its text field" click_field text
}
after_step 4 no_password_typed
check "Chromium's password field is captured as one" same "$(step 4 '[.context.applicationId, .context.focusedElementRole] | @text')" \
  '["Chromium","AXSecureTextField"]'
check "and gets nothing" same "$(step 4 '[.result.strategy, .result.reason] | @text')" '["clipboard","no_writable_target"]'
check "captured before its tree, it still gets nothing" same "$(step 4 '[.unknown.strategy, .unknown.reason] | @text')" \
  '["clipboard","no_writable_target"]'

text_field_took_it() {
  check "the browser's text field took the text" \
    wait_until '[[ "$(browser_command values)" == "{\"text\":\"open words\",\"password\":\"\"}" ]]' 50
}
after_step 5 text_field_took_it
check "the text field was insertable" same "$(step 5 '.result.ok')" true

end_probe_steps
exec 7>&-
log="$data/logs/murla.log"
check "no inserted text reaches a log" \
  bash -c "! grep -q -e 'secret' -e 'open words' '$log' '$work/murla.log'"
end_insertion_test desktop.insertion_password
