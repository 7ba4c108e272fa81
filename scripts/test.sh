#!/usr/bin/env bash
# Sets up, builds and runs every test: a Release build and the browser build
# in headless Chromium, then the same tests under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, with a short fuzzing
# session of every fuzz target in between. Every build treats warnings as
# errors (DOD_WERROR, also for the fuzz and browser build scripts).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export DOD_WERROR=ON

run_build() {  # folder, sanitizers, ctest label filter
  local dir=$1 sanitize=$2 exclude=$3
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOD_SANITIZE="$sanitize" -DDOD_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${exclude:+-LE "$exclude"})
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDOD_BUILD_TESTS=ON -DDOD_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

# The browser build, its page tested in headless Chromium against the
# Release build's tools.
bash scripts/build-web.sh
/usr/bin/python3 tests/web/web_test.py --web build-web/web --tools build

# A short fuzzing session of every fuzz target (clang, libFuzzer).
bash scripts/fuzz.sh 30

# The end-to-end tests drive the real window and are not run under sanitizers.
ASAN_OPTIONS=detect_leaks=1 run_build build-asan "address,undefined" e2e
TSAN_OPTIONS=halt_on_error=1 run_build build-tsan thread e2e
