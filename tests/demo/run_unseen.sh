#!/usr/bin/env bash
# The real demo where nobody sees its screen (no X display, or SDL's
# offscreen or dummy video driver): it must end at once, silently, with exit
# code 0. "At once" is checked generously: within a second.
set -u
dod=$1
work=$(mktemp -d)
dod_pid=
trap '[ -n "$dod_pid" ] && kill "$dod_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for driver in "" offscreen dummy; do
  what=${driver:-"no DISPLAY"}
  if [ -n "$driver" ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER="$driver" SDL_AUDIODRIVER=dummy "$dod" >"$work/out" 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy "$dod" >"$work/out" 2>&1 &
  fi
  dod_pid=$!
  for _ in $(seq 20); do kill -0 "$dod_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$dod_pid" 2>/dev/null && fail "$what: the demo still runs after a second"
  wait "$dod_pid"; status=$?
  dod_pid=
  [ "$status" -eq 0 ] || fail "$what: exit code $status"
  [ -s "$work/out" ] && fail "$what: the demo printed: $(head -c 300 "$work/out")"
done
echo "with no screen to show, the demo ended at once with exit code 0"
