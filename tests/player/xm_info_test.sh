#!/bin/bash
# dod-xm info over small modules of the fuzz corpus: a listing for a whole
# module, a one-line reason and exit code 1 for a cut one, usage and exit
# code 2 without a command.
# usage: xm_info_test.sh DOD_XM CORPUS_DIR
set -u
xm=$1
corpus=$2
fail() { echo "FAIL: $*"; exit 1; }

out=$("$xm" info "$corpus/simple.xm") || fail "simple.xm: exit $?"
grep -q '^channels: 2$' <<<"$out" || fail "no channel count in: $out"
grep -q '^pattern 00: 4 rows$' <<<"$out" || fail "no pattern listing"
grep -q '^  00 | C-4 01 \.\. \.\.\. | --- \.\. \.\. \.\.\.$' <<<"$out" || fail "row 0 listed wrongly"
grep -q '^  sample 0 "sample": length 64, loop none, 8-bit, volume 64' <<<"$out" || fail "no sample line"
grep -q '^version: 1.04$' <<<"$out" || fail "no version line"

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
echo "dod-xm info: all checks passed"
