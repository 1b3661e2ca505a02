#!/usr/bin/env bash
# Text insertion into the toolkits and programs people use, for real: Xvfb
# with openbox and the accessibility bus inside a private D-Bus session,
# Murla started minimised and driven by the probe, one Murla for all of them.
# - GTK 4 and Qt 5 (Python programs, toolkit_target.py) are on the bus
#   without its search of the tree: a text field takes the text directly, a
#   password field gets nothing typed, and neither does a read-only text
#   view (GTK 3's too); those two leave the text on the clipboard and the
#   fallback card offers it.
# - Emacs pastes with Shift+Insert (Control+V scrolls there), a VTE terminal
#   with Control+Shift+V; both are on the bus with an element that holds no
#   editable text, so the paste keystroke is what they get.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
toolkit_target="$repo/tests/desktop/toolkit_target.py"

# Each case: the toolkit, the field the focus is in, how Murla captures it
# (role, read-only), and whether it takes the text ("direct") or refuses it.
cases=(
  "gtk4 text AXTextArea false direct"
  "gtk4 password AXSecureTextField false refused"
  "gtk4 view AXTextArea true refused"
  "qt5 text AXTextArea false direct"
  "qt5 password AXSecureTextField false refused"
  "qt5 view AXTextArea true refused"
  "gtk3 view AXTextArea true refused"
)
text_for() { echo "$1 $2 words, 世界 ✓"; }

{
  echo "return true;"
  for case in "${cases[@]}"; do
    read -r toolkit field role read_only _ <<<"$case"
    echo "//--"
    echo "return await pasteInto(\"org.murla.${toolkit}Target\", \"$role\", $read_only, \"$(text_for "$toolkit" "$field")\");"
  done
  echo "//--"
  echo "return await pasteInto(\"Emacs\", \"unknown\", true, \"$(text_for emacs buffer)\");"
  echo "//--"
  echo "return await pasteInto(\"xfce4-terminal\", \"unknown\", true, \"$(text_for vte terminal)\");"
} >"$work/steps.js"
cp "$repo/tests/desktop/step_helpers.js" "$work/"
start_insertion_probe "$work/steps.js"

# Starts the toolkit target TOOLKIT, its commands on a FIFO.
start_toolkit() {
  open_command_fifo "$1"
  start_target "$1" bash -c 'exec /usr/bin/python3 "$@" <"$0"' "$work/$1.in" \
    "$toolkit_target" "$1" "org.murla.$1Target"
}

# Gets case I ready: its target started, the focus in its field.
prepare_case() {
  read -r toolkit field _ <<<"${cases[$1]}"
  if [[ -z "${command_fd[$toolkit]:-}" ]]; then
    check "the $toolkit target takes the focus" start_toolkit "$toolkit"
  fi
  check "the focus is in the $toolkit $field" same "$(toolkit_command "$toolkit" "focus $field")" "focused $field"
}
# What case I did (the answer of step I + 2).
verify_case() {
  read -r toolkit field role read_only outcome <<<"${cases[$1]}"
  local text answer=$(($1 + 2)) what="$toolkit $field"
  text="$(text_for "$toolkit" "$field")"
  check "the $what was captured as $role, read-only $read_only" \
    same "$(step $answer '[.context.focusedElementRole, .context.isReadOnly] | @text')" "[\"$role\",$read_only]"
  if [[ "$outcome" == direct ]]; then
    check "the $what took the text directly" same "$(step $answer '.result.strategy')" accessibility_selected_text
    check "the $what holds it once" same "$(field_of "$toolkit" "$field")" "$text"
  else
    sleep 0.5
    local before=""
    [[ "$field" == view ]] && before="read only"
    check "the $what got nothing" same "$(field_of "$toolkit" "$field")" "$before"
    check "the $what is not worth an insertion" same "$(step $answer '[.result.strategy, .result.reason] | @text')" \
      '["clipboard","no_writable_target"]'
    check "the text of the $what waits on the clipboard" same "$(xclip -o -selection clipboard 2>/dev/null)" "$text"
    check "the fallback card offers it" same "$(step $answer '[.state.state, .state.fallbackText] | @text')" \
      "$(jq -nr --arg t "$text" '["fallback", $t] | @text')"
    check "the card is shown" wait_until '[[ -n "$(overlay_window)" ]]'
  fi
}

# The card of a refused paste would be hidden by the runtime's own start.
first_case() {
  check "the voice runtime has started" overlay_runtime_started 600
  prepare_case 0
}
after_step 1 first_case
for ((i = 0; i < ${#cases[@]}; i++)); do
  if ((i + 1 < ${#cases[@]})); then
    after_step $((i + 2)) eval "verify_case $i; prepare_case $((i + 1))"
  fi
done

# Emacs, its buffer written to a file on every change.
start_emacs() {
  local elisp
  elisp="(add-hook 'window-setup-hook
    (lambda ()
      (switch-to-buffer (get-buffer-create \"dictation\"))
      (add-hook 'after-change-functions
                (lambda (&rest _) (write-region nil nil \"$work/emacs.text\" nil 'quiet)) nil t)
      (write-region \"ready\n\" nil \"$work/emacs.out\" t 'quiet)))"
  start_target emacs emacs -Q --eval "$elisp"
}
last_case_then_emacs() {
  verify_case $((${#cases[@]} - 1))
  check "Emacs takes the focus" start_emacs
}
after_step $((${#cases[@]} + 1)) last_case_then_emacs

emacs_then_terminal() {
  wait_until '[[ "$(cat "$work/emacs.text" 2>/dev/null)" == "$(text_for emacs buffer)" ]]' 50
  check "the Emacs buffer holds the text" same "$(cat "$work/emacs.text" 2>/dev/null)" "$(text_for emacs buffer)"
  check "the VTE terminal takes the focus" \
    start_target vte /usr/bin/python3 "$toolkit_target" vte xfce4-terminal "$work/terminal.bytes"
}
after_step $((${#cases[@]} + 2)) emacs_then_terminal
check "Emacs got the paste keystroke" same "$(step $((${#cases[@]} + 2)) '[.result.ok, .result.strategy] | @text')" \
  '[true,"command_v"]'

terminal_received() {
  wait_until '[[ "$(cat "$work/terminal.bytes" 2>/dev/null)" == "$(text_for vte terminal)" ]]' 50
  check "the terminal received exactly the text" same "$(cat "$work/terminal.bytes" 2>/dev/null)" "$(text_for vte terminal)"
}
after_step $((${#cases[@]} + 3)) terminal_received
check "the terminal got the paste keystroke" same "$(step $((${#cases[@]} + 3)) '[.result.ok, .result.strategy] | @text')" \
  '[true,"command_v"]'

end_probe_steps
check "Emacs was given Shift+Insert" grep -q 'Shift+Insert posted to the captured target window' "$work/murla.log"
check "the terminal Control+Shift+V" grep -q 'Control+Shift+V posted to the captured target window' "$work/murla.log"
check "no inserted text reaches a log" bash -c "! grep -q 'words, 世界' '$data/logs/murla.log' '$work/murla.log'"
end_insertion_test desktop.insertion_toolkits
