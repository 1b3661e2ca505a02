#!/usr/bin/env bash
# Text insertion into Firefox ESR (Debian's), for real: Xvfb with openbox and
# the accessibility bus inside a private D-Bus session, Murla started
# minimised and driven by the probe, and a page of fields served from a file
# (firefox_fields.html), which tells through its window's name where its
# fields are and what they hold. Fields are given the focus by real clicks,
# and the accessibility bus is waited for to tell it.
# - Firefox started before Murla, while the desktop's accessibility switch
#   is off: it shows Murla no focused element, and its field gets the text
#   by the clipboard and Control+V.
# - Firefox started again after Murla turned the switch on: its fields are
#   on the accessibility bus, and their editable-text interface answers an
#   insertion with yes and changes nothing. The text, an <input>'s, a
#   <textarea>'s and a contenteditable's, lands all the same, once, by the
#   paste; a password field and a read-only <textarea> get nothing, and the
#   fallback card offers the text.
set -uo pipefail
source "$3/tests/desktop/accessible_desktop.sh"
begin_insertion_test "$@"
page="file://$repo/tests/desktop/firefox_fields.html"

# Each field of the second Firefox: its id, how Murla captures it (role,
# read-only), and whether it takes the text.
fields=(
  "input AXTextArea false takes"
  "textarea AXTextArea false takes"
  "editable AXTextArea false takes"
  "password AXSecureTextField false refuses"
  "readonly AXTextArea true refuses"
)
text_for() { echo "$1 世界"; }
{
  echo "return true;"
  echo "//--"
  echo "return await pasteInto(\"firefox-esr\", \"AXTextArea\", false, \"$(text_for first)\");"
  for field in "${fields[@]}"; do
    read -r id role read_only _ <<<"$field"
    echo "//--"
    echo "return await pasteInto(\"firefox-esr\", \"$role\", $read_only, \"$(text_for "$id")\");"
  done
} >"$work/steps.js"
cp "$repo/tests/desktop/step_helpers.js" "$work/"

accessibility_switch() {
  gdbus call --session -d org.a11y.Bus -o /org/a11y/bus -m org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled
}
# Starts Firefox on the page with a profile of its own, as a user starts it
# (no accessibility module forced on it); its window is left in $browser_window.
browser_window=""
start_firefox() {
  local profile="$work/profile-$1"
  mkdir -p "$profile"
  cat >"$profile/user.js" <<'EOF'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.update.enabled", false);
EOF
  start_process "firefox-$1" env -u GTK_MODULES firefox-esr --no-remote --profile "$profile" "$page" \
    >"$work/firefox-$1.out" 2>&1
  browser_pid=$!
  pids+=("$browser_pid")
  wait_until 'browser_window="$(search_windows --onlyvisible --name "^\{\"at\"" | head -1)"; [[ -n "$browser_window" ]]' 600
}
# What the page's window name says, at the jq path.
page_says() { xdotool getwindowname "$browser_window" | sed 's/ — Mozilla Firefox$//' | jq -r "$1"; }
# A real click in the middle of field I.
click_field() {
  local at
  at="$(page_says ".at[$1] | @sh")"
  [[ -n "$at" && "$at" != null ]] || return 1
  activate_window "$browser_window" || return 1
  # shellcheck disable=SC2086  # "X Y": two arguments
  xdotool mousemove ${at//\'/} click 1
}

check "the desktop's accessibility is off before Murla starts" same "$(accessibility_switch)" "(<false>,)"
check "Firefox starts before Murla" start_firefox first
start_insertion_probe "$work/steps.js"

into_the_first() {
  check "the voice runtime has started" overlay_runtime_started 600
  check "Murla switched the desktop's accessibility on" same "$(accessibility_switch)" "(<true>,)"
  check "a click puts the focus in the first Firefox's field" click_field 0
}
after_step 1 into_the_first

# Where the accessibility bus says the second Firefox's focus is: the
# focused field's id, then its text.
bus_focus() { /usr/bin/python3 "$repo/tests/desktop/accessible_focus.py" Firefox 2>/dev/null; }
# Gets field I of the second Firefox ready: the focus in it, on the bus too
# (Murla puts the text where the bus says the focus is; it tells a click a
# moment after the page has it).
prepare_field() {
  read -r id _ <<<"${fields[$1]}"
  check "a click puts the focus in the $id" click_field "$1"
  check "the bus has the focus in the $id" wait_until '[[ "$(bus_focus)" == "$id "* ]]' 50
}
restart_firefox() {
  wait_until '[[ "$(page_says .values.input)" == "$(text_for first)" ]]' 50
  check "the first Firefox's field holds the text once" same "$(page_says .values.input)" "$(text_for first)"
  kill "$browser_pid"
  wait_until '! kill -0 "$browser_pid" 2>/dev/null' 200
  check "Firefox starts again after Murla" start_firefox second
  prepare_field 0
}
after_step 2 restart_firefox
check "the first Firefox's field got the paste keystroke" same "$(step 2 '[.result.ok, .result.strategy] | @text')" \
  '[true,"command_v"]'

# What field I did (the answer of step I + 3).
verify_field() {
  read -r id role read_only outcome <<<"${fields[$1]}"
  local text answer=$(($1 + 3))
  text="$(text_for "$id")"
  check "the $id was captured as $role, read-only $read_only" \
    same "$(step $answer '[.context.focusedElementRole, .context.isReadOnly] | @text')" "[\"$role\",$read_only]"
  if [[ "$outcome" == takes ]]; then
    wait_until '[[ "$(page_says .values.$id)" == "$text" ]]' 50
    check "the $id holds the text once" same "$(page_says ".values.$id")" "$text"
    check "the $id got it by the paste keystroke" same "$(step $answer '[.result.ok, .result.strategy] | @text')" \
      '[true,"command_v"]'
  else
    sleep 0.5
    local before=""
    [[ "$id" == readonly ]] && before="read only"
    check "the $id got nothing" same "$(page_says ".values.$id")" "$before"
    check "the $id is not worth an insertion" same "$(step $answer '[.result.strategy, .result.reason] | @text')" \
      '["clipboard","no_writable_target"]'
    check "the text of the $id waits on the clipboard" same "$(xclip -o -selection clipboard 2>/dev/null)" "$text"
    check "the fallback card offers it" same "$(step $answer '.state.state')" fallback
  fi
}
for ((i = 0; i < ${#fields[@]}; i++)); do
  if ((i + 1 < ${#fields[@]})); then
    after_step $((i + 3)) eval "verify_field $i; prepare_field $((i + 1))"
  else
    after_step $((i + 3)) verify_field "$i"
  fi
done

end_probe_steps
check "the insertion Firefox answered yes to and did not make was noticed" \
  grep -q 'Direct accessibility insertion unavailable: ax_selected_text_error_0' "$work/murla.log"
check "no inserted text reaches a log" bash -c "! grep -q '世界' '$data/logs/murla.log' '$work/murla.log'"
end_insertion_test desktop.insertion_firefox
