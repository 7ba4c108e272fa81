#!/usr/bin/env bash
# End-to-end test of the real demo: starts it on a private Xvfb screen of
# 640 x 480, checks the picture, presses a key and asks the window to close
# (the demo must stay), then clicks and requires exit code 0 within 2 seconds.
set -u
dod=$1 driver=$2
source "$(dirname "$0")/xvfb.sh"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

"$dod" >"$work/out" 2>&1 &
dod_pid=$!
"$driver" check "$source_dir/assets/logo.bmp" || fail "picture check"
"$driver" disturb || fail "could not send a key and a close request"
sleep 1
kill -0 "$dod_pid" 2>/dev/null || fail "the demo ended after a key or a close request"
"$driver" click || fail "could not click"
dod_wait_exit 20
[ -s "$work/out" ] && fail "the demo printed: $(head -c 300 "$work/out")"
echo "the demo ran, stayed through a key and a close request, and ended on a click"
