#!/usr/bin/env bash
# Sets up, builds Release into build/ every program the README lists (dod,
# dod-capture, dod-xm and dod-xm-play, which dod-xm play runs) and runs the
# demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDOD_BUILD_TESTS=OFF >/dev/null
cmake --build build --target dod dod-capture dod-xm dod-xm-play -j "$(nproc)"
exec build/dod
