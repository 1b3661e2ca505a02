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
