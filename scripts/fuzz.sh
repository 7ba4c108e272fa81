#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a while: the XM loader and
# replay on arbitrary modules, the BMP decoder on arbitrary pictures.
#   bash scripts/fuzz.sh [SECONDS per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target xm_load_fuzz bmp_load_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/xm" "$work/bmp" "$work/bmp-seeds"
cp assets/*.bmp "$work/bmp-seeds/"
# Findings (crash-*, leak-*, timeout-*) are written into build-fuzz/; each
# session's log is shown only when it finds something.
cd build-fuzz
fuzz() {  # target, seconds, corpus folders...
  local target=$1 time=$2
  shift 2
  if ! "./fuzz/$target/${target}_fuzz" -max_total_time="$time" -timeout=10 "$@" >"$work/$target.log" 2>&1; then
    cat "$work/$target.log" >&2
    echo "fuzz: $target found a fault (see build-fuzz/)" >&2
    return 1
  fi
  echo "fuzz: $target: $(grep -E '^Done [0-9]+ runs' "$work/$target.log" | tail -n1)"
}
fuzz xm_load "$seconds" "$work/xm" ../fuzz/xm_load/corpus
fuzz bmp_load "$seconds" "$work/bmp" "$work/bmp-seeds"
