#!/usr/bin/env bash
# Builds the browser build into build-web/: the page, dod.js and dod.wasm in
# build-web/web/. Needs the packages that scripts/setup.sh installs.
# DOD_WERROR=ON in the environment makes warnings errors (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs  # where the toolchain's scripts find Debian's node modules
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DDOD_WERROR="${DOD_WERROR:-OFF}" >/dev/null
cmake --build build-web -j "$(nproc)"
