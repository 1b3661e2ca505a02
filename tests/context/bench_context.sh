#!/usr/bin/env bash
# Prepares the desktop of the context benchmark: Xvfb with openbox and the
# accessibility bus in a private D-Bus session, the text target focused;
# then runs the benchmark in it.
#   bench_context.sh REPO TEXT-TARGET BENCHMARK [benchmark args...]
set -uo pipefail
repo="$1"
target="$2"
bench="$3"
source "$repo/tests/desktop/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$repo/tests/desktop/checks.sh"
shift 3
work="$(mktemp -d)"
start_accessible_desktop "$work" || exit 1
trap 'kill "${target_pid:-}" 2>/dev/null; stop_accessible_desktop; rm -rf "$work"' EXIT
# shellcheck disable=SC2119  # the target program is optional
start_text_target || exit 1
MURLA_BENCH_DESKTOP_READY=1 "$bench" "$@"
