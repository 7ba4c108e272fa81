#!/usr/bin/env bash
# End-to-end test of the real demo: starts it on a private Xvfb screen of
# 640 x 480, checks the picture, presses a key and asks the window to close
# (the demo must stay), then clicks and requires exit code 0 within 2 seconds.
set -u
dod=$1 driver=$2
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
xvfb_pid= dod_pid=
cleanup() {
  [ -n "$dod_pid" ] && kill "$dod_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

"$dod" >"$work/out" 2>&1 &
dod_pid=$!
"$driver" check "$source_dir/assets/logo.bmp" || fail "picture check"
"$driver" disturb || fail "could not send a key and a close request"
sleep 1
kill -0 "$dod_pid" 2>/dev/null || fail "the demo ended after a key or a close request"
"$driver" click || fail "could not click"
for _ in $(seq 20); do kill -0 "$dod_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$dod_pid" 2>/dev/null && fail "the demo did not end within 2 seconds of the click"
wait "$dod_pid"; status=$?
dod_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
[ -s "$work/out" ] && fail "the demo printed: $(head -c 300 "$work/out")"
echo "the demo ran, stayed through a key and a close request, and ended on a click"
