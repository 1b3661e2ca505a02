#!/usr/bin/env bash
# The overlay page's styles under the policy the application serves it with,
# in the real web view: the compiled stylesheet and the nonce's style element
# apply, values written through an element's style object apply, and a style
# attribute written as markup is refused.
set -uo pipefail
probe="$1"
repo="$2"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/tests/desktop/checks.sh"
start_virtual_display 1280x800x24 || exit 1

work="$(mktemp -d)"
cleanup_all() {
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup_all EXIT
use_private_home "$work"

start_process murla "$probe" --probe-out "$work/result.json" --probe-done "$work/done" \
  --probe-steps "$repo/tests/desktop/overlay_style_steps.js" >>"$work/probe.log" 2>&1
pid=$!
wait_for_file "$work/result.json.1" 1800
touch "$work/done.1" "$work/done"
wait "$pid"

r() { jq -c "$1" "$work/result.json.1" 2>/dev/null; }
if [[ ! -f "$work/result.json.1" || "$(r .)" == null ]]; then
  fail "the probe wrote no result"
  cat "$work/probe.log"
else
  [[ "$(r .view)" == '"waiting"' ]] && pass "the overlay view rendered in its frame" || fail "view: $(r .view)"
  [[ "$(r .dots)" == '["dot-pulse","dot-pulse","dot-pulse"]' ]] && pass "compiled animations apply" || fail "dots: $(r .dots)"
  [[ "$(r .styleNonce)" == true && "$(r .bodyMargin)" == '"0px"' ]] && pass "the nonce's style element applies" ||
    fail "style element: nonce $(r .styleNonce) margin $(r .bodyMargin)"
  [[ "$(r .viewportHeight)" == 72 && "$(r .trackTransform)" == '"matrix(1, 0, 0, 1, 0, -48)"' ]] &&
    pass "style variables set through the style object apply" || fail "variables: $(r .viewportHeight) $(r .trackTransform)"
  [[ "$(r .barHeight)" == 8.5 && "$(r .barColor)" != '"rgba(0, 0, 0, 0)"' ]] && pass "height and colour set through the style object apply" ||
    fail "bar: $(r .barHeight) $(r .barColor)"
  [[ "$(r .refusedHeight)" == 0 && "$(r '.violations | length > 0 and all(startswith("style-src"))')" == true ]] &&
    pass "a style attribute in markup is refused" || fail "attribute: height $(r .refusedHeight) violations $(r .violations)"
fi
echo "desktop.overlay_style: $failures failed checks"
[[ "$failures" == 0 ]]
