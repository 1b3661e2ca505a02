#!/usr/bin/env bash
# The first-run trigger-key setup page in the real application under Xvfb:
# on a fresh data folder the main window shows the setup page; a press of
# F13 (keycode 191, through XTest) chooses F13 and begins its test without
# counting as a test tap; two taps reach the page as its progress; "完成设置"
# commits the key, the window continues on the overview with the navigation,
# and the store holds F13 with setup version 1.
set -uo pipefail
probe="$1"
inject="$2"
repo="$3"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_desktop_test 1280x800x24 || exit 1
start_probe_steps "$probe" "$repo/tests/desktop/voice_trigger_setup_steps.js"
# A tap of F13, then time for the key monitor and the page (taps less than
# 400 ms apart count once).
tap_f13() { "$inject" 191 tap && sleep 0.6; }

after_step 1 tap_f13
check "the setup page is shown with the focus" test "$(step 1 .shown)" = true
check "no key is chosen at first" test "$(step 1 .selected)/$(step 1 .line)" = "0/点击上方按键，或直接按下一个可用按键。"

after_step 2 tap_f13
check "pressing F13 chooses it" test "$(step 2 .chosen)" = true
check "the choosing press is no test tap" test "$(step 2 .line)" = "请短按所选实体按键两次，已完成 0/2 次。"
check "finishing waits for the taps" test "$(step 2 .finishDisabled)" = true

after_step 3 tap_f13
check "the first tap shows one of two" \
  test "$(step 3 .progress)/$(step 3 .complete)/$(step 3 .line)" = "测试进度 1/2/1/请短按所选实体按键两次，已完成 1/2 次。"
check "finishing still waits after one tap" test "$(step 3 .finishDisabled)" = true

after_step 4 true
check "the second tap enables finishing" \
  test "$(step 4 .before.enabled)/$(step 4 .before.line)" = "true/两次测试均已通过，可以完成设置。"
check "finishing opens the overview with the navigation" test "$(step 4 .overview)/$(step 4 .setupGone)" = true/true
check "the committed key is F13" test "$(step 4 .status.configured)/$(step 4 .status.key)/$(step 4 .status.setupVersion)" = true/F13/1

end_probe_steps
check "the stored key is F13" test "$(sqlite3 "$data/murla.db" "SELECT value_json FROM app_settings WHERE key = 'voiceTriggerKey'")" = '"F13"'
check "the stored setup version is 1" \
  test "$(sqlite3 "$data/murla.db" "SELECT value_json FROM app_settings WHERE key = 'voiceTriggerSetupVersion'")" = 1

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; cat "$work/murla.log"
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
fi
echo "desktop.voice_trigger_setup: $failures failed checks"
[[ "$failures" == 0 ]]
