#!/usr/bin/env bash
# scripts/demo --window for real: without a display it refuses before building anything; on an
# Xvfb of its own it opens the window on the throwaway home, updates, saves the main screen and
# ends when the window is closed. Exits 77 (skipped) when the launcher has no window or a tool
# is missing.
#   window_test.sh <scripts/demo> <screenshot folder>   (VARNOK_DEMO_LAUNCHER/PUBLISHER set)
set -uo pipefail
demo=$1
shots=$2
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$demo" --window 2>&1)
status=$?
[ "$status" = 1 ] || fail "without a display the demo ended with status $status: $out"
grep -q '^demo: FAILED: no display: ' <<<"$out" || fail "without a display it said: $out"
echo "without a display: $out"

for tool in Xvfb xdotool import identify; do
  command -v "$tool" >/dev/null || {
    echo "skipped=no $tool"
    exit 77
  }
done
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" "$VARNOK_DEMO_LAUNCHER" 2>&1)
if grep -q 'has no window' <<<"$out"; then
  echo "skipped=the launcher was built without its window"
  exit 77
fi

# The server writes its display number into the pipe once it listens (end of file when it
# fails). -noreset: it would otherwise reset when its last client leaves (the demo's display
# check), and a client connecting meanwhile can be dropped.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
number=""
read -r -t 60 number <"$work/display" || true
[ -n "$number" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=:$number

mkdir -p "$shots"
shot=$shots/demo-window-main.png
rm -f "$shot"
out=$(DISPLAY=$display VARNOK_DEMO_SCREENSHOT=$shot VARNOK_DEMO_CLEAN=1 timeout 150 "$demo" --window 2>&1)
status=$?
echo "$out"
[ "$status" = 0 ] || fail "the window demo ended with status $status"
grep -q '^demo: OK: the window was closed$' <<<"$out" || fail "no OK line"
grep -q 'game folder up to date *yes$' <<<"$out" || fail "the window did not update the game folder"
grep -Eq 'news / status requests *[1-9][0-9]* / [1-9][0-9]*$' <<<"$out" ||
  fail "the page did not ask the demo website for its news and status"
[ "$(identify -format '%w×%h' "$shot" 2>/dev/null)" = "900×600" ] ||
  fail "the screenshot $shot is not a 900 × 600 picture"
echo "main screen: $shot"
