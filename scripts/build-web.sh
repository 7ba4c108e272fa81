#!/usr/bin/env bash
# Builds the browser build into build-web/: the page, its audio worklet and
# the program in two builds in build-web/web/: dod.js and dod.wasm (plain
# WebAssembly) and dod-simd.js and dod-simd.wasm (the same code with wasm
# SIMD; the page picks it where the browser has it). Needs the packages
# that scripts/setup.sh installs. DOD_WERROR=ON in the environment makes
# warnings errors (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs  # where the toolchain's scripts find Debian's node modules
jobs="${DOD_JOBS:-$(nproc)}"
werror="${DOD_WERROR:-OFF}"
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DDOD_WERROR="$werror" >/dev/null
cmake --build build-web -j "$jobs"
# The SIMD build compiles the SSE2 paths to wasm SIMD; its program goes into
# the same web folder.
simd_flags="-msimd128 -msse2"
emcmake cmake -S . -B build-web/simd -DCMAKE_BUILD_TYPE=Release -DDOD_WERROR="$werror" \
  -DCMAKE_C_FLAGS="$simd_flags" -DCMAKE_CXX_FLAGS="$simd_flags" \
  -DDOD_WEB_PROGRAM=dod-simd -DDOD_WEB_DIR="$PWD/build-web/web" >/dev/null
cmake --build build-web/simd -j "$jobs"
