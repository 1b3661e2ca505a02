# Sourced by desktop tests: named checks that count failures.
#   check "what is checked" command args...   runs the command; ok or FAIL
#   wait_for_file PATH [TENTHS]               waits up to TENTHS/10 s (40 s)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
wait_for_file() { local i; for i in $(seq "${2:-400}"); do [[ -f "$1" ]] && return 0; sleep 0.1; done; return 1; }
# A private HOME below the folder $1, with no XDG overrides; `data` is then
# Murla's data folder in it.
use_private_home() {
  export HOME="$1/home"
  unset XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME
  mkdir -p "$HOME"
  data="$HOME/.local/share/com.murla.desktop"
}
# Compares a value with the expected one and shows both when they differ.
same() { [[ "$1" == "$2" ]] || { echo "  expected: $2"; echo "  got:      $1"; return 1; }; }
# Waits until the shell condition holds, up to TENTHS/10 s (10 s).
wait_until() { local i; for i in $(seq "${2:-100}"); do eval "$1" && return 0; sleep 0.1; done; return 1; }
# The answers of a probe started with --probe-out "$work/r" --probe-done
# "$work/d" --probe-steps FILE: step N's value at a jq path, raw or compact;
# after_step N COMMAND... waits for step N's answer, runs the command, then
# lets step N+1 start.
step() { jq -r "$2" "$work/r.$1"; }
list() { jq -c "$2" "$work/r.$1"; }
after_step() {
  local n="$1"; shift
  if ! wait_for_file "$work/r.$n"; then fail "step $n gave no answer"; return 1; fi
  "$@"
  touch "$work/d.$n"
}
# The overlay window while it is mapped; its place, size and depth as
# "X,Y WxH depth D".
overlay_window() { xdotool search --onlyvisible --name '^Murla Overlay$' 2>/dev/null | head -1; }
geometry() {
  xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /Width/ {w=$2}
    /Height/ {h=$2} /Depth/ {d=$2} END {gsub(/ /, "", x); gsub(/ /, "", y); gsub(/ /, "", w); gsub(/ /, "", h);
    gsub(/ /, "", d); print x "," y " " w "x" h " depth " d}'
}
# The window that has the focus, as 0x… hex.
active_window() { xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}'; }
