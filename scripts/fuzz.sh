#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a while: the XM loader and
# replay on arbitrary modules, the player's whole interface (every load path,
# the song facts, rendering in random chunks) on arbitrary modules, the
# timeline (durations, songs, seeks) on arbitrary modules and targets, the BMP
# decoder on arbitrary pictures.
#   bash scripts/fuzz.sh [SECONDS per target, default 60]
# DOD_WERROR=ON in the environment makes warnings errors (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOD_WERROR="${DOD_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target xm_load_fuzz xm_api_fuzz xm_seek_fuzz bmp_load_fuzz

# Each target's corpus grows in build-fuzz/corpus/ from one session to the
# next. What a session finds (crash-*, leak-*, timeout-*, oom-*) is kept in
# fuzz/TARGET/regressions/, which the CTest corpus runs replay: commit it with
# the fix. Each session's log is shown only when it finds something.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/corpus/xm build-fuzz/corpus/xm_api build-fuzz/corpus/xm_seek build-fuzz/corpus/bmp "$work/bmp-seeds"
cp assets/*.bmp "$work/bmp-seeds/"
cd build-fuzz
fuzz() {  # target, seconds, corpus folders...
  local target=$1 time=$2
  shift 2
  mkdir -p "$work/$target"
  if ! "./fuzz/$target/${target}_fuzz" -max_total_time="$time" -timeout=10 -artifact_prefix="$work/$target/" "$@" \
      >"$work/$target.log" 2>&1; then
    cat "$work/$target.log" >&2
    local kept=../fuzz/$target/regressions
    mkdir -p "$kept"
    cp "$work/$target"/* "$kept/" 2>/dev/null || true
    echo "fuzz: $target found a fault; its input is kept in fuzz/$target/regressions/" >&2
    return 1
  fi
  echo "fuzz: $target: $(grep -E '^Done [0-9]+ runs' "$work/$target.log" | tail -n1)"
}
fuzz xm_load "$seconds" corpus/xm ../fuzz/xm_load/corpus ../fuzz/xm_load/regressions
fuzz xm_api "$seconds" corpus/xm_api ../fuzz/xm_api/corpus ../fuzz/xm_api/regressions
fuzz xm_seek "$seconds" corpus/xm_seek ../fuzz/xm_seek/corpus ../fuzz/xm_seek/regressions
fuzz bmp_load "$seconds" corpus/bmp "$work/bmp-seeds" ../fuzz/bmp_load/regressions
