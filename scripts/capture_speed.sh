#!/usr/bin/env bash
# Measures dod-capture's speed: S seconds of show (default 30) into a folder
# of PNG frames and the WAV, then into an MP4 video, each RUNS times (default
# 3), in a temporary folder. Prints the time and the frames per second of
# each run. Needs a Release build in build/ (and ffmpeg for the video path).
# usage: bash scripts/capture_speed.sh [S] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30} runs=${2:-3}
capture=build/dod-capture
[ -x "$capture" ] || { echo "capture_speed: build $capture first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * 60))

measure() {  # label, arguments...
  local label=$1 start end
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    mkdir "$work/out"
    start=$(date +%s.%N)
    "$capture" --seconds "$seconds" --seed 1 "$@" 2>/dev/null
    end=$(date +%s.%N)
    awk -v l="$label" -v s="$start" -v e="$end" -v f="$frames" -v r="$seconds" \
      'BEGIN { t = e - s; printf "%-6s %6.2f s  %5.0f frames per second  %4.1f x real time\n", l, t, f / t, r / t }'
  done
}

echo "$frames frames ($seconds s of show), $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
measure png --out "$work/out"
if command -v ffmpeg >/dev/null; then
  measure video --video "$work/out/show.mp4"
else
  echo "video: ffmpeg is not installed"
fi
