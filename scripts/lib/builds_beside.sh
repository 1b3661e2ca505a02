#!/usr/bin/env bash
# The builds scripts/test runs beside its other layers, at the lowest
# priority there is (SCHED_IDLE, the idle I/O class), so that they take only
# what the layers in front leave unused and slow none of them down:
#   1. the sanitizer tree (scripts/lib/sanitizer_tree.sh) with what its
#      layers run: the native tests, the desktop tests' programs, the fuzz
#      programs;
#   2. the sources the plain tree left unbuilt, with its gcc commands
#      (scripts/lib/compile_rest.py).
#
#   builds_beside.sh TREE PLAIN-BUILD-DIR SANITIZER-BUILD-DIR JOBS TIMES-FILE
#
# Each part's time is appended to TIMES-FILE as a line of the layer table.
# Exit status: 0, or the sum of 2 (the sanitizer tree did not build) and 1
# (a source the plain tree left does not compile).
set -uo pipefail
here="$1" plain_dir="$2" asan_dir="$3" jobs="$4" times="$5"

chrt --idle --pid 0 "$$" >/dev/null 2>&1 || renice -n 19 -p "$$" >/dev/null
ionice -c 3 -p "$$" >/dev/null 2>&1 || true

source "$here/scripts/lib/ccache.sh"
source "$here/scripts/lib/sanitizer_tree.sh"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true

status=0
start=$SECONDS
echo "== sanitizer tree: native tests, desktop programs and fuzz programs (clang, $(basename "$asan_dir"))"
configure_sanitizer_tree "$here" "$asan_dir" &&
  cmake --build "$asan_dir" --target murla_native_tests murla_desktop_programs murla_fuzzers --parallel "$jobs" ||
  status=2
printf '%6d s  %s\n' "$((SECONDS - start))" "(beside) sanitizer tree built (clang, $(basename "$asan_dir"))" >>"$times"

start=$SECONDS
echo "== the sources $(basename "$plain_dir") left unbuilt, with its gcc (scripts/lib/compile_rest.py)"
(cd "$here" && python3 scripts/lib/compile_rest.py "$plain_dir" "$jobs") || status=$((status + 1))
printf '%6d s  %s\n' "$((SECONDS - start))" "(beside) the sources $(basename "$plain_dir") left, compiled" >>"$times"
exit "$status"
