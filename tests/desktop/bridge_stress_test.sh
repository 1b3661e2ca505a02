#!/usr/bin/env bash
# The command bridge under load in the real application: the history page
# with 60 stored records, and rounds in which the page keeps 24 commands in
# flight for 12 s (network-pool commands answered from their worker
# threads, store reads on the main thread, events) while the test clicks the
# navigation and turns the mouse wheel over the page with real input. Every
# command is answered, and Murla neither crashes nor fails to quit.
#
#   bridge_stress_test.sh PROBE MURLA REPO      (MURLA_BRIDGE_STRESS_ROUNDS: 3)
set -uo pipefail
probe="$1"
murla="$2"
repo="$3"
here="$repo/tests/desktop"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_desktop_test 1280x800x24 || exit 1

create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 || { echo "FAIL: the settings were not written"; exit 1; }

# The first step, then the round step as often as asked.
rounds="${MURLA_BRIDGE_STRESS_ROUNDS:-3}"
{
  sed '/^\/\/--$/,$d' "$here/bridge_stress_steps.js"
  for _ in $(seq "$rounds"); do sed -n '/^\/\/--$/,$p' "$here/bridge_stress_steps.js"; done
} >"$work/steps.js"
cp "$here/step_helpers.js" "$work/"
start_probe_steps "$probe" "$work/steps.js"

after_step 1 true
check "the history page shows the 60 records" test "$(step 1 .rows)" -ge 60
check "the navigation links were found" test "$(step 1 '.links | length')" -ge 8

# The page's coordinates on the screen: the main window's place, and the
# title bar above the page inside it.
window="$(search_windows --onlyvisible --name '^Murla$' | head -1)"
check "the main window is on the screen" test -n "$window"
read -r X Y W H < <(geometry "$window" | sed 's/[,x]/ /g' | awk '{print $1, $2, $3, $4}')
X=$((X + (W - $(step 1 .viewport[0])) / 2))
Y=$((Y + H - $(step 1 .viewport[1])))

# Where to click: every link but the history page's, and the history page's.
mapfile -t others < <(step 1 ".links[] | select(.href != \"#/history\") | \"\(.at[0] + $X) \(.at[1] + $Y)\"")
history_at="$(step 1 ".links[] | select(.href == \"#/history\") | \"\(.at[0] + $X) \(.at[1] + $Y)\"")"
content_at="$(step 1 "\"\(.content[0] + $X) \(.content[1] + $Y)\"")"
check "the history page's link was found" test -n "$history_at"

# While a round runs: a click on another page's link and back on the
# history page's, each followed by the wheel down and up over the content.
turn=0
stir() {
  local until=$((SECONDS + 11)) at
  while ((SECONDS < until)); do
    for at in "${others[turn % ${#others[@]}]}" "$history_at"; do
      # shellcheck disable=SC2086  # "X Y": two arguments
      xdotool mousemove $at click 1
      sleep 0.2
      # shellcheck disable=SC2086  # "X Y": two arguments
      xdotool mousemove $content_at click --repeat 6 --delay 25 5 click --repeat 6 --delay 25 4
    done
    turn=$((turn + 1))
  done
}
round_answered() { # N
  check "round $(($1 - 1)): the network-pool commands were answered" test "$(step "$1" .network)" -gt 0
  check "round $(($1 - 1)): the store reads were answered" test "$(step "$1" .store)" -gt 0
  check "round $(($1 - 1)): the events were sent" test "$(step "$1" .event)" -gt 0
  check "round $(($1 - 1)): the clicks left the history page and came back" \
    jq_holds '.routes | length >= 2 and index("#/history") != null' "$work/r.$1"
  step "$1" '.routes[]' >>"$work/routes"
  check "round $(($1 - 1)): no command went unanswered" \
    jq_holds '.rejected | keys | all(contains("command ended without a reply") | not)' "$work/r.$1"
  echo "round $(($1 - 1)): $(list "$1" .)"
}
for n in $(seq 2 $((rounds + 1))); do
  stir
  after_step "$n" round_answered "$n"
done
end_probe_steps
# Under load a round may get through one other page only; all rounds
# together go through several.
check "the clicks went through at least 3 other pages" test "$(sort -u "$work/routes" | grep -vcx '#/history')" -ge 3

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 60 "$work/murla.log"
fi
echo "desktop.bridge_stress: $failures failed checks"
[[ "$failures" == 0 ]]
