#!/usr/bin/env bash
# scripts/setup's wait for another package manager (scripts/lib/package_lock.sh),
# on lock files of the test's own, locked as dpkg locks its own (fcntl).
set -uo pipefail
repo="$1"
source "$repo/scripts/lib/package_lock.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
work="$(mktemp -d)"
holder=""
trap '[[ -n "$holder" ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
touch "$work/lock-frontend" "$work/lock"

# hold FILE SECONDS: a process that holds FILE's lock for SECONDS; returns
# once it holds it.
hold() {
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); open(sys.argv[1] + ".held", "w").close(); time.sleep(float(sys.argv[2]))' \
    "$1" "$2" &
  holder=$!
  local i
  for ((i = 0; i < 100; i++)); do [[ -f "$1.held" ]] && return 0; sleep 0.1; done
  return 1
}

wait_for_package_manager 60 "$work/lock-frontend" "$work/lock" >"$work/free.out" 2>&1
check "with nothing holding the locks it returns at once" test $? = 0
check "and says nothing" test ! -s "$work/free.out"

check "a process holds the lock" hold "$work/lock" 3
wait_for_package_manager 60 "$work/lock-frontend" "$work/lock" >"$work/held.out" 2>&1
status=$?
check "while one holds a lock it waits until that one has ended" bash -c '! kill -0 "$1" 2>/dev/null' _ "$holder"
check "and then returns 0 (status $status)" test "$status" = 0
check "it said what it waited for" grep -q "^setup: waiting for python3 (pid $holder), which holds the package manager's lock" \
  "$work/held.out"
wait "$holder"
rm -f "$work/lock.held"

check "a process holds the lock longer" hold "$work/lock-frontend" 60
wait_for_package_manager 2 "$work/lock-frontend" "$work/lock" >"$work/long.out" 2>&1
status=$?
check "past its limit it gives up (status $status)" test "$status" = 1
check "and says who still holds the lock" grep -q "^setup: python3 (pid $holder) still holds the package manager's lock after 2 s" \
  "$work/long.out"
kill "$holder"

((failures == 0)) || cat "$work"/*.out
echo "scripts.package_lock: $failures failed checks"
((failures == 0))
