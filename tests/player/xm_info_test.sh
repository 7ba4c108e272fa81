#!/bin/bash
# dod-xm info over small modules of the fuzz corpus: a summary, and a
# listing with --patterns, for a whole module, a one-line reason and exit code 1 for a cut one, usage and exit
# code 2 without a command; a file whose name starts with - after --; and a
# render to a pipe that a streaming WAV reader takes whole.
# usage: xm_info_test.sh DOD_XM CORPUS_DIR
set -u
xm=$1
corpus=$2
fail() { echo "FAIL: $*"; exit 1; }

out=$("$xm" info --patterns "$corpus/simple.xm") || fail "simple.xm: exit $?"
grep -q '^channels: 2$' <<<"$out" || fail "no channel count in: $out"
grep -q '^pattern 00: 4 rows$' <<<"$out" || fail "no pattern listing"
grep -q '^  00 | C-4 01 \.\. \.\.\. | --- \.\. \.\. \.\.\.$' <<<"$out" || fail "row 0 listed wrongly"
grep -q '^  sample 0 "sample": length 64, loop none, 8-bit, volume 64' <<<"$out" || fail "no sample line"
grep -q '^version: 1.04$' <<<"$out" || fail "no version line"

# Without --patterns: the summary and the instruments, no pattern.
out=$("$xm" info "$corpus/simple.xm") || fail "simple.xm without --patterns: exit $?"
head -7 <<<"$out" | tr '\n' '|' | grep -q '|channels: 2|duration: 0:00.480|subsongs: 1|instruments: 1|' ||
  fail "the summary does not come first: $out"
grep -q '^  sample 0 "sample"' <<<"$out" || fail "no sample line without --patterns"
! grep -q '^pattern ' <<<"$out" || fail "patterns listed without --patterns"

for cut in simple_cut241.xm simple_cut716.xm; do
  err=$("$xm" info "$corpus/$cut" 2>&1 >/dev/null)
  code=$?
  [ $code -eq 1 ] || fail "$cut: exit $code"
  [ $(wc -l <<<"$err") -eq 1 ] || fail "$cut: more than one line: $err"
  grep -q "^dod-xm: .*$cut: file ends" <<<"$err" || fail "$cut: $err"
done

"$xm" info /nonexistent/file.xm 2>/dev/null; [ $? -eq 1 ] || fail "missing file"
"$xm" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no command"
"$xm" frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown command"
"$xm" info >/dev/null 2>&1; [ $? -eq 2 ] || fail "info without a file"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus/simple.xm" "$work/-simple.xm"
(cd "$work" && "$xm" info -- -simple.xm) | grep -q '^module: -simple.xm$' || fail "info -- -simple.xm"
(cd "$work" && "$xm" info -simple.xm 2>/dev/null); [ $? -eq 2 ] || fail "a name starting with - taken without --"

# The reader learns nothing of the length from the header and reads to the end.
"$xm" render --quiet "$corpus/simple.xm" -o "$work/file.wav" || fail "render to a file"
frames=$(( ($(stat -c %s "$work/file.wav") - 44) / 4 ))
read_frames=$("$xm" render --quiet "$corpus/simple.xm" -o /dev/stdout | /usr/bin/python3 -c '
import sys, wave
with wave.open(sys.stdin.buffer) as w:
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100)
    print(len(w.readframes(1 << 30)) // 4)') || fail "the streamed WAV was refused"
[ "$read_frames" = "$frames" ] || fail "streamed $read_frames frames, the file holds $frames"
echo "dod-xm info: all checks passed"
