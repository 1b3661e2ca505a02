#!/usr/bin/env bash
# The meeting window for real under Xvfb with openbox: prepared hidden for
# one meeting, shown and focused at 960x720, refused to another meeting,
# hidden (not destroyed) when the window manager closes it, shown again and
# hidden by command.
set -uo pipefail
probe="$1"
repo="$2"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 1280x800x24 || exit 1
start_probe_steps "$probe" "$repo/tests/desktop/meeting_window_steps.js"

meeting_window() { search_windows --onlyvisible --name '^Murla 会议$' | head -1; }
meeting_hidden() { [[ -z "$(meeting_window)" ]]; }

# Looked at before the next step shows it.
prepared_hidden() {
  sleep 0.5
  check "the prepared window stays hidden" meeting_hidden
}
after_step 1 prepared_hidden
check "prepare answers null" same "$(list 1 .prepared)" '{"value":null}'
check "a second prepare for the same meeting answers null" same "$(list 1 .again)" '{"value":null}'
check "the preparation is logged" grep -q '\] \[meeting-diag\] window prepared$' "$data/logs/murla.log"

look_and_close() {
  check "show maps the meeting window" wait_until '[[ -n "$(meeting_window)" ]]'
  local window
  window="$(meeting_window)"
  [[ -n "$window" ]] || return
  sleep 0.5
  check "it is 960x720" grep -q ' 960x720 ' <<<"$(geometry "$window")"
  check "it has the focus" same "$(active_window)" "$(printf '0x%x' "$window")"
  wmctrl -c 'Murla 会议'
  check "closing hides it" wait_until meeting_hidden
  check "the process goes on" kill -0 "$probe_pid"
}
after_step 2 look_and_close
check "show answers null" same "$(list 2 .shown)" '{"value":null}'
check "another meeting is refused" same "$(list 2 .other)" '{"error":"another_meeting_window_is_active"}'

after_step 3 check "hide unmaps it" wait_until meeting_hidden
check "the closed window shows again and hides by command" \
  same "$(list 3 .reshown)/$(list 3 .hidden)" '{"value":null}/{"value":null}'

end_probe_steps
if [[ "$failures" != 0 ]]; then
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
  echo "--- diagnostic log"; cat "$data/logs/murla.log" 2>/dev/null
fi
echo "desktop.meeting_window: $failures failed checks"
[[ "$failures" == 0 ]]
