#!/usr/bin/env bash
# End-to-end test of the demo's music: runs the real demo on a private Xvfb
# screen with SDL's disk audio driver, lets it play for a few seconds, clicks,
# and requires the bytes the sound card would have received to equal, byte
# for byte, the offline rendering of the embedded tune over the same span.
set -u
dod=$1 driver=$2 xm=$3
source "$(dirname "$0")/xvfb.sh"

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" "$dod" >/dev/null 2>&1 &
dod_pid=$!
sleep 4
"$driver" click || fail "could not click"
dod_wait_exit 30

"$xm" render "$source_dir/assets/tune.xm" -o "$work/tune.wav" --seconds 10 2>/dev/null || fail "dod-xm render"
heard=$(stat -c %s "$work/sound.raw")
# One second at least: 44100 frames of 4 bytes.
[ "$heard" -ge 176400 ] || fail "only $heard bytes of sound were played"
tail -c +45 "$work/tune.wav" | head -c "$heard" >"$work/rendered.raw"
cmp "$work/sound.raw" "$work/rendered.raw" || fail "the sound card's bytes differ from dod-xm render"
echo "$heard bytes played, equal to the offline rendering"
