#!/usr/bin/env bash
# Renders the same music with dod-xm and with xmp, the same length to a WAV
# file each, and compares the whole processes: CPU time (user + system) and
# wall time, medians of a few runs; dod-xm also with --sync, whose wall time
# shows what waiting for the disk costs. The music: the benchmarks'
# busy-voices module (32 channels sounding all the time, bench_module writes
# it) and the demo tune. The players take turns, run by run.
#
#   bash bench/xmp_compare.sh [BUILD_DIR [SECONDS [RUNS]]]   (defaults: build 600 3)
#
# The WAV files go to a folder on the build's disk, as a user's would
# (XMP_COMPARE_DIR chooses another, such as /dev/shm).
#
# xmp is not part of the build or the tests: apt-get install xmp.
set -euo pipefail
build=${1:-build} seconds=${2:-600} runs=${3:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
command -v xmp >/dev/null || { echo "xmp_compare: xmp is missing (apt-get install xmp)" >&2; exit 1; }
for tool in "$build/dod-xm" "$build/bench/bench_module"; do
  [ -x "$tool" ] || { echo "xmp_compare: $tool is missing; build first (cmake --build $build)" >&2; exit 1; }
done

work=$(mktemp -d -p "${XMP_COMPARE_DIR:-$build}")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_module" "$work/busy.xm"

# One run of a command: "cpu wall" in seconds.
timed() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "xmp_compare: $1 failed" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}
median() { sort -n "$1" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

printf '| music | seconds | dod-xm CPU | xmp CPU | xmp / dod-xm | dod-xm wall | xmp wall | dod-xm --sync wall |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for module in "$work/busy.xm" "$source_dir/assets/tune.xm"; do
  : >"$work/dod" && : >"$work/xmp" && : >"$work/sync"
  # The players take turns, so that a change in the machine's load falls on each.
  for _ in $(seq "$runs"); do
    timed "$build/dod-xm" render --quiet "$module" -o "$work/dod.wav" --seconds "$seconds" >>"$work/dod"
    timed xmp -q -l -t "$seconds" -i linear -f 44100 -o "$work/xmp.wav" "$module" >>"$work/xmp"
    timed "$build/dod-xm" render --quiet --sync "$module" -o "$work/sync.wav" --seconds "$seconds" >>"$work/sync"
  done
  read -r dod_cpu dod_wall < <(median "$work/dod")
  read -r xmp_cpu xmp_wall < <(median "$work/xmp")
  read -r _ sync_wall < <(median "$work/sync")
  awk -v m="$(basename "$module")" -v s="$seconds" -v dc="$dod_cpu" -v xc="$xmp_cpu" -v dw="$dod_wall" \
    -v xw="$xmp_wall" -v sw="$sync_wall" \
    'BEGIN { printf "| %s | %s | %.2f s | %.2f s | %.1f × | %.2f s | %.2f s | %.2f s |\n", m, s, dc, xc, xc / dc, dw, xw, sw }'
done
