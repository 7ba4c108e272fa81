#!/usr/bin/env bash
# Measures the real demo on private Xvfb screens with openbox as the window
# manager, at 640 x 480 (the picture at its own size) and at the usual
# desktop sizes 1280 x 1024 and 1920 x 1080 (the picture scaled to twice its
# size, with borders): the time from start to the first frame on the screen,
# the demo's CPU use at 60 frames per second (and the X server's), its
# resident memory and its threads. Each figure is the median of a few runs;
# one line per screen size.
#
#   bash bench/present.sh [BUILD_DIR [RUNS [SECONDS [SIZES]]]]
#   (defaults: build 5 10 "640x480 1280x1024 1920x1080")
#
# Needs Xvfb and openbox, and BUILD_DIR/dod and BUILD_DIR/bench/present_watch
# (a build with the benchmarks). The sound goes to SDL's dummy driver.
set -euo pipefail
build=${1:-build} runs=${2:-5} seconds=${3:-10} sizes=${4:-"640x480 1280x1024 1920x1080"}
dod=$build/dod watch=$build/bench/present_watch
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "present: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
for file in "$dod" "$watch"; do
  [ -x "$file" ] || { echo "present: $file is missing; build first (cmake --build $build)" >&2; exit 1; }
done
for size in $sizes; do
  [[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "present: screen size '$size' is not WIDTHxHEIGHT" >&2; exit 1; }
done
export SDL_AUDIODRIVER=dummy

# One screen size: a private Xvfb screen (DISPLAY, work, cleanup, as the
# end-to-end tests have it) with openbox on it, the runs, and the medians.
present_size() (
  xvfb_screen=${1}x24
  source "$(dirname "$0")/../tests/demo/e2e/xvfb.sh"
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  trap 'kill "$wm_pid" 2>/dev/null; cleanup' EXIT
  sleep 1
  for run in $(seq "$runs"); do
    "$watch" --seconds "$seconds" --server "$xvfb_pid" -- "$dod" >>"$work/figures" \
      || fail "present: $1, run $run failed"
    [ -t 2 ] && echo "present: $1, run $run of $runs: $(tail -n1 "$work/figures")" >&2
    sleep 0.5
  done
  printf 'screen=%s ' "$1"
  for name in first_frame_ms cpu_percent server_cpu_percent fps rss_mb peak_rss_mb threads; do
    grep -oE "(^| )$name=[0-9.]+" "$work/figures" | cut -d= -f2 | sort -n |
      awk -v name="$name" '{ v[NR] = $1 } END { printf "%s=%s ", name, v[int((NR + 1) / 2)] }'
  done
  echo
)

for size in $sizes; do present_size "$size"; done
