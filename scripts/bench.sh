#!/usr/bin/env bash
# Builds Release into build/ and runs every benchmark program (bench/*_bench.cpp)
# with repetitions, then prints one table: every benchmark's median, the frame
# figures also as a multiple of a memcpy of the frame in the same run, the
# mixing figures also as a multiple of real time.
#
#   bash scripts/bench.sh [REPETITIONS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-5}
[[ "$repetitions" =~ ^[1-9][0-9]*$ ]] || { echo "bench: REPETITIONS must be a positive whole number, not '$repetitions'" >&2; exit 2; }
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDOD_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for source in bench/*_bench.cpp; do
  program=$(basename "$source" .cpp)
  [ -t 2 ] && echo "bench: $program" >&2
  "build/bench/$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$results/$program.json" 2>/dev/null
done
/usr/bin/python3 bench/table.py "$results"/*.json
