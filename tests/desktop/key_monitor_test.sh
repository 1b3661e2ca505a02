#!/usr/bin/env bash
# The trigger key for real under Xvfb with openbox: Murla's key monitor
# listens to XInput2 raw events while an injector of our own sends keys and
# clicks through XTest by keycode. F13 (keycode 191), chosen on the setup
# page, is tested with two taps and committed; then left Option (Alt_L, 64)
# held with a click in between gives no tap, and a clean tap of it does. The
# test-tap lines reach the diagnostic log.
set -uo pipefail
probe="$1"
inject="$2"
repo="$3"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 1280x800x24 || exit 1
start_probe_steps "$probe" "$repo/tests/desktop/key_monitor_steps.js"
list() { jq -c "$2" "$work/r.$1"; }

tap_f13_twice() { "$inject" 191 tap && sleep 0.6 && "$inject" 191 tap && sleep 0.3; }
after_step 1 tap_f13_twice
check "no key before the test" test "$(step 1 .before.configured)" = false
check "F13 is chosen on the setup page" test "$(step 1 .chosen)" = true
check "the monitor runs once the test began" test "$(step 1 .status.monitorHealthy)" = true

alt_with_click() { "$inject" 64 press && sleep 0.1 && "$inject" button 1 click && sleep 0.1 && "$inject" 64 release && sleep 0.5; }
after_step 2 alt_with_click
check "the page received two test taps" test "$(list 2 .taps)" = "[1,2]"
check "the tested key is committed" test "$(step 2 .committed.value.configured)/$(step 2 .committed.value.key)" = true/F13
check "the left Option test begins" test "$(step 2 .optionTest.keyId)" = OptionLeft

after_step 3 "$inject" 64 tap
check "left Option held with a click in between is no tap" test "$(list 3 .taps)" = "[]"

after_step 4 true
check "a clean tap of left Option is a test tap" test "$(list 4 .taps)" = "[1]"
check "cancelling returns to the committed F13" test "$(step 4 .status.key)/$(step 4 .status.configured)" = F13/true

end_probe_steps
check "the stored key is F13" test "$(sqlite3 "$data/murla.db" "SELECT value_json FROM app_settings WHERE key = 'voiceTriggerKey'")" = '"F13"'
check "the test taps reached the diagnostic log" \
  grep -q '\] \[voice-trigger-diag\] test delivered count=2 emit_ok=true$' "$data/logs/murla.log"

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; cat "$work/murla.log"
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
  echo "--- diagnostic log"; cat "$data/logs/murla.log" 2>/dev/null
fi
echo "desktop.key_monitor: $failures failed checks"
[[ "$failures" == 0 ]]
