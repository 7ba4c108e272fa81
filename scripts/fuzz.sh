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
# Findings (crash-*, leak-*, timeout-*) are written into build-fuzz/.
cd build-fuzz
./fuzz/xm_load/xm_load_fuzz -max_total_time="$seconds" -timeout=10 "$work/xm" ../fuzz/xm_load/corpus
./fuzz/bmp_load/bmp_load_fuzz -max_total_time="$seconds" -timeout=10 "$work/bmp" "$work/bmp-seeds"
echo "fuzzing found nothing in ${seconds} s per target"
