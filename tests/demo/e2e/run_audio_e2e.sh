#!/usr/bin/env bash
# End-to-end test of the demo's music: runs the real demo on a private Xvfb
# screen with SDL's disk audio driver, lets it play for a few seconds, clicks,
# and requires the bytes the sound card would have received to equal, byte
# for byte, the offline rendering of the embedded tune over the same span.
set -u
dod=$1 driver=$2 xm=$3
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

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" "$dod" >/dev/null 2>&1 &
dod_pid=$!
sleep 4
"$driver" click || fail "could not click"
for _ in $(seq 30); do kill -0 "$dod_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$dod_pid" 2>/dev/null && fail "the demo did not end after the click"
wait "$dod_pid"; status=$?
dod_pid=
[ "$status" -eq 0 ] || fail "exit code $status"

"$xm" render "$source_dir/assets/tune.xm" -o "$work/tune.wav" --seconds 10 2>/dev/null || fail "dod-xm render"
heard=$(stat -c %s "$work/sound.raw")
# One second at least: 44100 frames of 4 bytes.
[ "$heard" -ge 176400 ] || fail "only $heard bytes of sound were played"
tail -c +45 "$work/tune.wav" | head -c "$heard" >"$work/rendered.raw"
cmp "$work/sound.raw" "$work/rendered.raw" || fail "the sound card's bytes differ from dod-xm render"
echo "$heard bytes played, equal to the offline rendering"
