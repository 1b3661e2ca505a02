#!/usr/bin/env bash
# The update path in the real application: the workspace server offers the
# package that server/make-update-package makes (a gzip tar of the built
# programs, served as Murla-0.0.78.dmg); with the automatic check on, the
# main window's dialog offers it, downloads and verifies it into the user's
# private update folder and hands the verified image to the desktop's
# handler, a fake xdg-open on PATH that records its arguments. The About
# page shows the version and finds the update too.
#
#   update_dialog_test.sh PROBE MURLA SERVER REPO
set -uo pipefail
probe="$1"
murla="$2"
server="$3"
repo="$4"
here="$repo/tests/desktop"
source "$repo/scripts/lib/virtual_display.sh"
source "$here/checks.sh"
start_desktop_test 1600x1000x24 || exit 1
server_pid=""
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; _end_desktop_test' EXIT

# The fake handler: one argument a line.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/xdg-open.args"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

package="$work/murla-0.0.78.tar.gz"
"$repo/server/make-update-package" 0.0.78 "$package" "$(dirname "$murla")" >/dev/null ||
  { echo "FAIL: the update package was not made"; exit 1; }
start_process workspace-server "$server" --listen 127.0.0.1:0 --data "$work/server-data" --update-image "$package" \
  --update-version 0.0.78 >"$work/server.out" 2>"$work/server.err"
server_pid=$!
for ((i = 0; i < 300; i++)); do grep -q '^listening on ' "$work/server.out" 2>/dev/null && break; pause_tenth; done
base="$(sed -n 's|^listening on \(http://[^ ]*\)$|\1|p' "$work/server.out" | head -n 1)"
[[ -n "$base" ]] || { echo "FAIL: the workspace server did not start"; cat "$work/server.err"; exit 1; }

# The first launch creates the store; then the trigger key, the server's
# origin and the automatic update check are stored as the pages would.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
set_settings voiceTriggerKey '"F13"' voiceTriggerSetupVersion 1 backendBaseUrl "\"$base\"" autoCheckUpdate true ||
  { echo "FAIL: the settings were not written"; exit 1; }

start_probe_steps "$probe" "$here/update_dialog_steps.js"
image="$HOME/.cache/com.murla.desktop/murla-update/Murla-0.0.78.dmg"
# While the offer shows: a picture of the window, then Tab with the keyboard.
main_window() { search_windows --onlyvisible --name '^Murla$' | head -1; }
picture_and_tabs() {
  local window
  window="$(main_window)"
  import -window root "$work/offer.png" 2>/dev/null
  activate_window "$window"
  for _ in 1 2 3 4 5 6; do xdotool key --clearmodifiers Tab; sleep 0.2; done
}
after_step 1 picture_and_tabs
check "the dialog offers the new version" same "$(step 1 .offered)" "Murla 0.0.78 已可用"
# The page beneath is laid with black and white bands: the bare part of the
# panel shows one colour, none of them. The web view fills the window below
# its title bar.
bare_colours() {
  local X Y WIDTH HEIGHT left top
  eval "$(xdotool getwindowgeometry --shell "$(main_window)")"
  left="$((X + WIDTH - $(step 1 .viewport.width)))"
  top="$((Y + HEIGHT - $(step 1 .viewport.height)))"
  convert "$work/offer.png" -crop "$(jq -r --argjson r "$(step 1 .ratio)" --argjson left "$left" --argjson top "$top" \
    '.bare | "\(.width * $r | floor)x\(.height * $r | floor)+\($left + .x * $r | ceil)+\($top + .y * $r | ceil)"' \
    "$work/r.1")" +repage -format %k info: 2>/dev/null
}
check "the panel hides the page beneath it ($(bare_colours) colours in its bare top, $(list 1 .bare))" \
  same "$(bare_colours)" 1
after_step 2 true
check "each Tab kept the focus in the dialog ($(list 2 '[.focusTrail[] | .name]'))" \
  jq_holds '(.focusTrail | length) == 6 and all(.focusTrail[]; .inside)' "$work/r.2"
check "the download ends verified" same "$(step 2 .verified)/$(step 2 .error)" "更新包已验证/null"
check "opening hides the dialog" same "$(step 2 .pressedOpen)/$(step 2 .hidden)" "true/true"
check "the About page shows the version" same "$(step 2 .version)" "v0.0.77"
check "the About page finds the update" same "$(step 2 .aboutStatus)" "发现新版本 v0.0.78"
end_probe_steps

check "the handler got the verified image as its one argument" same "$(cat "$work/xdg-open.args" 2>/dev/null)" "$image"
check "the image is the served package" same "$(sha512sum <"$image" | cut -d' ' -f1)" "$(sha512sum <"$package" | cut -d' ' -f1)"
check "the image is private in a private folder" same "$(stat -c %a "$image")/$(stat -c %a "$(dirname "$image")")" "600/700"
check "the package holds the programs" tar -tzf "$image" murla-0.0.78/murla murla-0.0.78/murla-workspace-server >/dev/null
check "no partial file is left" test ! -e "$image.partial"

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; tail -50 "$work/murla.log"
  echo "--- steps"; cat "$work/r.1" "$work/r.2" 2>/dev/null
  mkdir -p "$repo/build/artifacts" 2>/dev/null && cp "$work/offer.png" "$repo/build/artifacts/update-offer.png" 2>/dev/null
  echo "--- server"; tail -20 "$work/server.err"
fi
echo "desktop.update_dialog: $failures failed checks"
[[ "$failures" == 0 ]]
