#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Dod need,
# when one is missing. As root it runs apt-get; otherwise it prints the one
# apt-get line to run and fails.
set -euo pipefail

packages=(
  cmake g++ make pkg-config zlib1g-dev  # build
  clang libclang-rt-14-dev           # fuzz targets (libFuzzer)
  libsdl2-dev                        # window, input and audio device
  libgtest-dev libgmock-dev          # tests
  libbenchmark-dev                   # benchmarks
  xvfb libx11-dev libxtst-dev        # end-to-end tests of the real window
  openbox                            # window manager of the presentation measurement (bench/present.sh)
  python3 python3-pil python3-numpy  # the scripts that make the assets
  ffmpeg                             # dod-capture --video and its test
  emscripten                         # the browser build
  chromium chromium-driver python3-selenium  # tests of the page in headless Chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
