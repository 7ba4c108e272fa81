#!/usr/bin/env bash
# Renders the same music with dod-xm and with xmp, the same length to a WAV
# file each, and compares the whole processes: CPU time (user + system) and
# elapsed time, medians of a few runs. The music: the benchmarks' busy-voices
# module (32 channels sounding all the time, bench_module writes it) and the
# demo tune. The two players take turns, run by run.
#
#   bash bench/xmp_compare.sh [BUILD_DIR [SECONDS [RUNS]]]   (defaults: build 600 3)
#
# xmp is not part of the build or the tests: apt-get install xmp.
set -euo pipefail
build=${1:-build} seconds=${2:-600} runs=${3:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
command -v xmp >/dev/null || { echo "xmp_compare: xmp is missing (apt-get install xmp)" >&2; exit 1; }
for tool in "$build/dod-xm" "$build/bench/bench_module"; do
  [ -x "$tool" ] || { echo "xmp_compare: $tool is missing; build first (cmake --build $build)" >&2; exit 1; }
done

# The WAV files go to memory where there is a RAM disk, so that neither
# player waits for a disk.
work=$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_module" "$work/busy.xm"

# One run of a command: "cpu elapsed" in seconds.
timed() {
  /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "xmp_compare: $1 failed" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}
median() { sort -n "$1" | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

printf '| music | seconds | dod-xm CPU | xmp CPU | xmp / dod-xm | dod-xm elapsed | xmp elapsed |\n|---|---:|---:|---:|---:|---:|---:|\n'
for module in "$work/busy.xm" "$source_dir/assets/tune.xm"; do
  : >"$work/dod" && : >"$work/xmp"
  # The two players take turns, so that a change in the machine's load falls on both.
  for _ in $(seq "$runs"); do
    timed "$build/dod-xm" render "$module" -o "$work/dod.wav" --seconds "$seconds" >>"$work/dod"
    timed xmp -q -l -t "$seconds" -i linear -f 44100 -o "$work/xmp.wav" "$module" >>"$work/xmp"
  done
  read -r dod_cpu dod_elapsed < <(median "$work/dod")
  read -r xmp_cpu xmp_elapsed < <(median "$work/xmp")
  awk -v m="$(basename "$module")" -v s="$seconds" -v dc="$dod_cpu" -v xc="$xmp_cpu" -v de="$dod_elapsed" -v xe="$xmp_elapsed" \
    'BEGIN { printf "| %s | %s | %.2f s | %.2f s | %.1f × | %.2f s | %.2f s |\n", m, s, dc, xc, xc / dc, de, xe }'
done
