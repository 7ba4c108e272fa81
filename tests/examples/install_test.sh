#!/bin/bash
# Installs the player library from the build folder into a temporary prefix,
# builds examples/xm2wav against it (CMake package and pkg-config file), and
# checks that it renders the demo tune exactly as dod-xm render does and that
# the installed library holds no SDL symbol.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CXX DOD_XM
set -u
build=$1 source=$2 cxx=$3 xm=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
library=$(find "$work/prefix" -name 'libdod_xm.a')
[ -f "$work/prefix/include/dod/xm.h" ] || fail "no installed header"
[ -n "$library" ] || fail "no installed library"
nm "$library" | grep -qi 'sdl' && fail "the library refers to SDL"

cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$work/prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure against the package"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build against the package"; }

export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name dod-xm.pc)")
flags=$(pkg-config --cflags --libs dod-xm) || fail "pkg-config does not know dod-xm"
"$cxx" -std=c++17 "$source/examples/xm2wav.cpp" $flags -o "$work/xm2wav-pc" || fail "build with pkg-config"

"$xm" render "$source/assets/tune.xm" -o "$work/expected.wav" 2>/dev/null || fail "dod-xm render"
for tool in "$work/cmake/xm2wav" "$work/xm2wav-pc"; do
  "$tool" "$source/assets/tune.xm" "$work/out.wav" || fail "$tool"
  cmp -s "$work/out.wav" "$work/expected.wav" || fail "$tool renders other bytes than dod-xm render"
done
"$work/xm2wav-pc" "$work/missing.xm" "$work/out.wav" 2>/dev/null; [ $? -eq 1 ] || fail "a missing module is not an error"
echo "installed library and example: all checks passed"
