#!/usr/bin/env bash
# The save dialogs of the real application, answered with Return as a user
# would: Murla is started from a folder of its own, and an export must not
# land there. The first export dialog opens in the user's XDG documents
# folder; after the user saved into another folder, the same dialog opens
# there next time; another dialog (the framework's save dialog with a title
# of its own) still opens in the documents folder.
#
#   save_dialog_test.sh PROBE REPO MURLA
set -uo pipefail
probe="$1"
repo="$2"
murla="$3"
here="$repo/tests/desktop"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_desktop_test 1600x1000x24 || exit 1

# The documents folder under a name of the user's language, as xdg-user-dirs writes it.
documents="$HOME/文档"
elsewhere="$work/elsewhere"
started_in="$work/started-here"
mkdir -p "$documents" "$elsewhere" "$started_in" "$HOME/.config"
printf 'XDG_DOCUMENTS_DIR="$HOME/文档"\n' >"$HOME/.config/user-dirs.dirs"

create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 || { echo "FAIL: the settings were not written"; exit 1; }

# Each step answers the dialog the step before opened, then opens the next
# one without waiting for it.
cat >"$work/steps.js" <<'EOF'
await waitFor(() => document.querySelector("[data-murla-shell]"));
// Every step is a script of its own: what the later ones use lives on the window.
window.__exportText = (name) =>
  window.__MURLA__.invoke("save_text_export", { payload: { defaultPath: name, content: "{}" } }).then((path) => ({ path }), (e) => ({ error: String(e) }));
window.__saves = [window.__exportText("murla-history-20260101T000000Z.json")];
return true;
//--
window.__saves.push(window.__exportText("murla-settings-20260101T000000Z.json"));
return await window.__saves[0];
//--
window.__saves.push(window.__exportText("murla-hotwords-20260101T000000Z.json"));
return await window.__saves[1];
//--
window.__saves.push(
  window.__MURLA__.invoke("plugin:dialog|save", { options: { title: "保存诊断包", defaultPath: "murla-diagnostics.zip" } }).then((path) => ({ path }), (e) => ({ error: String(e) })),
);
return await window.__saves[2];
//--
return await window.__saves[3];
EOF
cp "$here/step_helpers.js" "$work/"
pushd "$started_in" >/dev/null && start_probe_steps "$probe" "$work/steps.js" && { popd >/dev/null || exit 1; }

# Answers the open dialog with the title: Return, or first the typed path.
dialog() { search_windows --onlyvisible --name "^$1\$" | head -1; }
answer() {
  local title="$1" typed="${2:-}" wid
  wait_until '[[ -n "$(dialog "$title")" ]]' 300 || { fail "no dialog \"$title\""; return; }
  wid="$(dialog "$title")"
  xdotool windowactivate --sync "$wid" 2>/dev/null
  sleep 0.5
  if [[ -n "$typed" ]]; then
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$typed"
    sleep 0.5
  fi
  xdotool key Return
  # A typed path may have opened the name field's completion, which the
  # first Return only accepts.
  wait_until '[[ -z "$(dialog "$title")" ]]' 50 || xdotool key Return
  wait_until '[[ -z "$(dialog "$title")" ]]' 100 || fail "the dialog \"$title\" stayed open"
}

after_step 1 answer "导出 Murla 数据"
after_step 2 answer "导出 Murla 数据" "$elsewhere/settings.json"
check "the first export was saved in the documents folder" \
  test "$(step 2 .path)" = "$documents/murla-history-20260101T000000Z.json"
check "and the file is there" test -f "$documents/murla-history-20260101T000000Z.json"
after_step 3 answer "导出 Murla 数据"
check "the second export went to the folder typed into the dialog" test "$(step 3 .path)" = "$elsewhere/settings.json"
after_step 4 answer "保存诊断包"
check "the same dialog opened next in the folder last saved into" \
  test "$(step 4 .path)" = "$elsewhere/murla-hotwords-20260101T000000Z.json"
after_step 5 true
check "another dialog still opens in the documents folder" test "$(step 5 .path)" = "$documents/murla-diagnostics.zip"
check "nothing was written where Murla was started" test -z "$(ls -A "$started_in")"
end_probe_steps

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"
  tail -n 40 "$work/murla.log"
  for f in "$work"/r.*; do echo "--- $f"; cat "$f"; done
fi
echo "desktop.save_dialog: $failures failed checks"
[[ "$failures" == 0 ]]
