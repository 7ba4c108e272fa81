#!/usr/bin/env bash
# End-to-end test of the demo's music: runs the real demo on a private Xvfb
# screen with SDL's disk audio driver, lets it play for a few seconds, clicks,
# and requires the bytes the sound card would have received to equal, byte
# for byte, the offline rendering of the embedded tune over the same span.
# The comparison is made in Python (installed by the set-up script).
set -u
dod=$1 driver=$2 xm=$3
source "$(dirname "$0")/xvfb.sh"

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" "$dod" >/dev/null 2>&1 &
dod_pid=$!
sleep 4
"$driver" click || fail "could not click"
dod_wait_exit 30

"$xm" render "$source_dir/assets/tune.xm" -o "$work/tune.wav" --seconds 10 2>/dev/null || fail "dod-xm render"
# SDL may write a buffer of silence before the device starts taking the ring,
# so both streams are compared from their first sound on, up to the last.
/usr/bin/python3 - "$work/sound.raw" "$work/tune.wav" <<'PY' || fail "the sound card's bytes differ from dod-xm render"
import sys
heard = open(sys.argv[1], "rb").read()
rendered = open(sys.argv[2], "rb").read()[44:]
def sound_start(data):
    for at in range(0, len(data) - 3, 4):
        if data[at:at + 4] != b"\0\0\0\0":
            return at
    return len(data)
heard = heard[sound_start(heard):]
rendered = rendered[sound_start(rendered):]
# Likewise SDL may write one buffer of silence between stopping and closing.
heard = heard[:(len(heard.rstrip(b"\0")) + 3) // 4 * 4]
if len(heard) < 176400:  # one second: 44100 frames of 4 bytes
    sys.exit("only %d bytes of sound were played" % len(heard))
if heard != rendered[:len(heard)]:
    sys.exit("first difference at byte %d" % next(i for i in range(len(heard)) if heard[i] != rendered[i]))
print("%d bytes played, equal to the offline rendering" % len(heard))
PY
