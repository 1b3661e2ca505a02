#!/usr/bin/env bash
# The shell under Xvfb with an XEmbed system tray (trayer): a minimised start
# stays hidden with its tray icon (its picture under $XDG_RUNTIME_DIR), --help
# and --version print without touching it, the tray's tooltip and menu,
# closing hides the main window, a second launch brings it forward, Ctrl+W,
# quit through the tray, SIGTERM and SIGINT as a normal quit that removes the
# tray's files, and a restart that leaves exactly one running copy.
set -uo pipefail
probe="$1"
murla="$2"
repo="$3"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1280x800x24 || exit 1

work="$(mktemp -d)"
# The main window: Murla's window titled Murla (its tooltips are Murla's windows too).
main_window() {
  local w
  for w in $(search_windows --onlyvisible --name '^Murla$'); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"murla", "com.murla.desktop"' && { echo "$w"; return; }
  done
}
main_visible() { [[ -n "$(main_window)" ]]; }
main_hidden() { ! main_visible; }
tray_icon() { search_windows --classname '^main-tray$' | head -1; }
# Murla's tray menu while it is open.
menu_open() {
  local w
  for w in $(search_windows --onlyvisible --classname '^murla$'); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && return 0
  done
  return 1
}
click_tray() {
  # shellcheck disable=SC2034  # SCREEN and WINDOW are set by the eval, unread
  local icon X Y WIDTH HEIGHT SCREEN WINDOW
  icon="$(tray_icon)"
  [[ -n "$icon" ]] || return 1
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  # Mapped first, then it takes the keyboard. The pointer leaves it, so
  # that no item is highlighted under it before the keys choose one.
  wait_until menu_open 30 && sleep 0.7 && xdotool mousemove 20 700 && sleep 0.3
}
# Chooses the Nth item of the tray menu with the keyboard. Under load a
# click on the icon or the first keys can be lost while its tooltip comes
# and goes: a menu that did not open, or stays open, is tried again.
choose_tray_item() { # N
  for _ in 1 2 3; do
    if click_tray; then
      import -window root "$work/menu.png" 2>/dev/null
      # shellcheck disable=SC2046  # one argument per key
      xdotool key $(printf 'Down %.0s' $(seq "$1")) Return
      wait_until '! menu_open' 20 && return 0
      xdotool key Escape
    fi
    echo "  the tray menu did not take the choice; again"
  done
  return 1
}
cleanup_all() {
  [[ -n "${murla_pid:-}" ]] && kill "$murla_pid" 2>/dev/null
  [[ -n "${tray_pid:-}" ]] && kill "$tray_pid" 2>/dev/null
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup_all EXIT

export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
tray_files() { compgen -G "$XDG_RUNTIME_DIR/murla-tray-*/murla-tray.png" >/dev/null; }

start_process trayer trayer --edge top --align right --widthtype request --height 32 --expand false \
  --transparent false --SetDockType true >/dev/null 2>&1
tray_pid=$!
sleep 0.5

# A minimised start: hidden, in the tray.
start_process murla "$murla" --minimized >"$work/murla.log" 2>&1
murla_pid=$!
check "the tray icon is docked" wait_until '[[ -n "$(tray_icon)" ]]' 150
check "--minimized keeps the main window hidden" main_hidden
check "the minimised start is logged" grep -q "Launched with --minimized, staying hidden in tray" "$work/murla.log"
check "the tray's picture is under \$XDG_RUNTIME_DIR" tray_files

# --help and --version print and end; the running copy stays hidden.
check "--version prints the version" test "$("$murla" --version)" = "Murla 0.0.77"
check "--help prints the usage" bash -c '"$1" --help | grep -q "^Usage: murla"' _ "$murla"
check "an unknown option is refused with status 2" bash -c '"$1" --bogus 2>/dev/null; test $? -eq 2' _ "$murla"
sleep 1.5
check "--help and --version leave the running copy hidden" main_hidden

# The tooltip shows when the pointer rests on the icon.
icon="$(tray_icon)"
if [[ -n "$icon" ]]; then
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  tooltip_shown() {
    local w
    for w in $(search_windows --onlyvisible --classname '^murla$') $(search_windows --onlyvisible --name ''); do
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
    done
    return 1
  }
  check "the tray icon shows its tooltip" wait_until tooltip_shown 40
  import -window root "$work/tooltip.png" 2>/dev/null
fi

# The tray menu: its first item shows the main window.
choose_tray_item 1
check "tray menu 显示主窗口 shows the main window" wait_until main_visible 50

# Closing hides it; the process goes on.
wmctrl -i -c "$(main_window)"
check "closing the main window hides it" wait_until main_hidden 50
check "the process still runs after close" kill -0 "$murla_pid"

# A second launch brings the first copy's main window forward.
run_process murla-second "$murla" >"$work/second.log" 2>&1
check "a second launch exits 0" test $? -eq 0
check "the second launch brings the main window forward" wait_until main_visible 50

# Ctrl+W asks the focused window to close: the policy hides it.
window="$(main_window)"
# The window list shows the product's name, and the window's icon holds the
# decoded sizes, each a small picture rather than the full-size one.
check "the main window's X title is Murla" test "$(xprop -id "$window" WM_NAME)" = 'WM_NAME(STRING) = "Murla"'
check "the main window's title is Murla" test "$(xprop -id "$window" _NET_WM_NAME)" = '_NET_WM_NAME(UTF8_STRING) = "Murla"'
icon_sizes="$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')"
check "the main window's icon holds the sizes 16 to 128 ($icon_sizes)" test "$icon_sizes" = \
  "Icon (128 x 128) Icon (16 x 16) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) "
activate_window "$window"
xdotool key ctrl+w
check "Ctrl+W hides the main window" wait_until main_hidden 50

# Quit through the tray menu ends the process with 0.
choose_tray_item 2
wait_until '! kill -0 $murla_pid 2>/dev/null' 100
if kill -0 "$murla_pid" 2>/dev/null; then
  fail "tray quit did not end the process"
else
  wait "$murla_pid"
  check "tray quit exits 0" test $? -eq 0
fi
murla_pid=""

# Ctrl+Q quits from any window.
start_process murla "$murla" >"$work/ctrlq.log" 2>&1
murla_pid=$!
if wait_until main_visible 150; then
  activate_window "$(main_window)"
  xdotool key ctrl+q
  wait_until '! kill -0 $murla_pid 2>/dev/null' 100
fi
if kill -0 "$murla_pid" 2>/dev/null; then
  fail "Ctrl+Q did not end the process"
else
  wait "$murla_pid"
  check "Ctrl+Q exits 0" test $? -eq 0
fi
murla_pid=""

# SIGTERM and SIGINT quit as the tray's quit item does: status 0, the tray's files gone.
for signal in TERM INT; do
  start_process murla "$murla" --minimized >"$work/signal.log" 2>&1
  murla_pid=$!
  if wait_until tray_files 150 && wait_until '[[ -n "$(tray_icon)" ]]' 150; then
    kill -"$signal" "$murla_pid"
    wait_until '! kill -0 $murla_pid 2>/dev/null' 100
  fi
  if kill -0 "$murla_pid" 2>/dev/null; then
    fail "SIG$signal did not end the process"
  else
    wait "$murla_pid"
    check "SIG$signal quits with status 0" test $? -eq 0
    check "SIG$signal leaves no tray files behind" bash -c '! compgen -G "$1/murla-tray-*" >/dev/null' _ "$XDG_RUNTIME_DIR"
  fi
  murla_pid=""
done

# A restart from the page: the old copy ends, exactly one new copy runs.
start_process murla "$probe" --probe-out "$work/restart.json" --probe-done "$work/restart-done" \
  --probe-restart "$work/restart-marker" >"$work/restart.log" 2>&1
first_pid=$!
check "the restarted copy came up" wait_until '[[ -f "$work/restart.json" ]]' 400
wait "$first_pid"
check "the first copy exited 0" test $? -eq 0
copies="$(pgrep -f -- "--probe-restart $work/restart-marker" | wc -l)"
check "exactly one copy runs after the restart ($copies)" test "$copies" -eq 1
new_pid="$(jq -r .pid "$work/restart.json" 2>/dev/null)"
check "the running copy is a new process" test "$new_pid" != "$first_pid"
touch "$work/restart-done"
wait_until '! pgrep -f -- "--probe-restart $work/restart-marker" >/dev/null' 100

if [[ "$failures" != 0 ]]; then
  echo "--- murla log"; cat "$work/murla.log"
  echo "--- restart log"; cat "$work/restart.log"
fi
mkdir -p "$repo/build/artifacts" 2>/dev/null
cp "$work/menu.png" "$repo/build/artifacts/tray-menu.png" 2>/dev/null
cp "$work/tooltip.png" "$repo/build/artifacts/tray-tooltip.png" 2>/dev/null
echo "desktop.shell: $failures failed checks"
[[ "$failures" == 0 ]]
