#!/bin/bash
# Installs the player libraries from the build folder into a temporary
# prefix and checks them as a host program would use them:
# - the static and the shared library export the functions of their headers
#   and nothing else, and a program of its own with names the library uses
#   inside (built as C and as C++) links against each and runs;
# - the headers compile as strict C99;
# - examples/xm2wav (C++) and examples/xm2wav.c (C) build against the CMake
#   package and the pkg-config files, static and shared, and render the demo
#   tune exactly as dod-xm render does; so does the Python module on the
#   installed shared library;
# - examples/xmplay.c plays live through the SDL device library (SDL's
#   dummy driver).
# usage: install_test.sh BUILD_DIR SOURCE_DIR CXX DOD_XM
set -u
build=$1 source=$2 cxx=$3 xm=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export SDL_AUDIODRIVER=dummy
tune=$source/assets/tune.xm

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
libdir=$(dirname "$(find "$work/prefix" -name 'libdod_xm.a')")
include=$work/prefix/include
[ -d "$libdir" ] || fail "no installed static library"
for file in "$include/dod/xm.h" "$include/dod/xm_sdl.h" "$libdir/libdod_xm.so.1" "$libdir/libdod_xm_sdl.a" \
    "$libdir/libdod_xm_sdl.so.1" "$libdir/pkgconfig/dod-xm.pc" "$libdir/pkgconfig/dod-xm-sdl.pc"; do
  [ -e "$file" ] || fail "not installed: ${file#"$work/prefix/"}"
done
readelf -d "$libdir/libdod_xm.so" | grep -q 'SONAME.*\[libdod_xm\.so\.1\]' || fail "libdod_xm.so has not the soname libdod_xm.so.1"
nm "$libdir/libdod_xm.a" | grep -qi 'sdl' && fail "the core library refers to SDL"

# Exports: the names nm lists against the functions each header declares.
for pair in "xm.h dod_xm" "xm_sdl.h dod_xm_sdl"; do
  set -- $pair
  cmake -DHEADER="$include/dod/$1" -DLIST="$work/$2.expected" -DMAP="$work/$2.map" \
    -P "$source/cmake/DodXmExports.cmake" || fail "cannot list the functions of $1"
  for library in "$libdir/lib$2.a" "$libdir/lib$2.so"; do
    nm -g --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort >"$work/exported"
    diff "$work/$2.expected" "$work/exported" >"$work/exports.diff" ||
      { sed 's/^</declared, not exported:/; s/^>/exported, not declared:/' "$work/exports.diff"
        fail "exports of ${library##*/} (a function declared in the header but outside its visibility push ... pop, or never defined?)"; }
  done
done
grep -qx XmRendererRender "$work/dod_xm.expected" || fail "the header's functions were not found"

export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags dod-xm) || fail "pkg-config does not know dod-xm"
shared=$(pkg-config --libs dod-xm)
static=$(pkg-config --static --libs dod-xm)
rpath=-Wl,-rpath,$libdir

# A C program (and the same as C++) whose names collide with the library's
# internal ones links and runs, against the archive and the shared library.
for language in c c++; do
  compile="gcc -std=c99 -Wall -Wextra -pedantic -Werror"
  [ $language = c++ ] && compile="$cxx -x c++ -std=c++17 -Wall -Wextra -Werror"
  $compile $cflags "$source/tests/examples/collide.c" -x none -static $static -o "$work/collide-static" ||
    fail "a $language program with the library's internal names does not link the archive"
  $compile $cflags "$source/tests/examples/collide.c" -x none $shared $rpath -o "$work/collide-shared" ||
    fail "a $language program with the library's internal names does not link the shared library"
  for program in "$work/collide-static" "$work/collide-shared"; do
    "$program" "$tune" || fail "${program##*/} ($language) does not run as its own names say"
  done
done

# The examples: the CMake package (C++ and C, static and shared) and pkg-config.
cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER=gcc \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure against the package"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build against the package"; }
"$cxx" -std=c++17 "$source/examples/xm2wav.cpp" $cflags $shared $rpath -o "$work/xm2wav-pc" || fail "C++ build with pkg-config"
c99="gcc -std=c99 -Wall -Wextra -pedantic -Werror $cflags $source/examples/xm2wav.c"
$c99 -static $static -o "$work/xm2wav-c-static" || fail "static C build with pkg-config --static"
$c99 $shared $rpath -o "$work/xm2wav-c-shared" || fail "shared C build with pkg-config"
ldd "$work/xm2wav-c-shared" | grep -q 'libdod_xm\.so\.1 => '"$libdir" || fail "the shared C build does not use the shared library"

"$xm" render "$tune" -o "$work/expected.wav" 2>/dev/null || fail "dod-xm render"
for tool in "$work/cmake/xm2wav" "$work/cmake/xm2wav-c" "$work/cmake/xm2wav-c-shared" "$work/xm2wav-pc" \
    "$work/xm2wav-c-static" "$work/xm2wav-c-shared"; do
  LD_LIBRARY_PATH=$libdir "$tool" "$tune" "$work/out.wav" || fail "$tool"
  cmp -s "$work/out.wav" "$work/expected.wav" || fail "${tool#"$work/"} renders other bytes than dod-xm render"
  rm -f "$work/out.wav"
done
"$work/xm2wav-c-shared" "$work/missing.xm" "$work/out.wav" 2>/dev/null; [ $? -eq 1 ] || fail "a missing module is not an error"
printf 'Extended Module: but no more' >"$work/short.xm"
"$work/xm2wav-c-static" "$work/short.xm" "$work/out.wav" 2>/dev/null; [ $? -eq 1 ] || fail "a broken module is not an error"
[ -e "$work/out.wav" ] && fail "a failed render leaves an output file"

# Python, on the installed shared library.
DODXM_LIBRARY=$libdir/libdod_xm.so.1 /usr/bin/python3 "$source/tests/examples/dodxm_test.py" \
  "$source/bindings/python" "$tune" "$work/expected.wav" "$include/dod/xm.h" >"$work/python.log" 2>&1 ||
  { cat "$work/python.log"; fail "the Python module"; }

# Live playback through the SDL device library: xmplay from the CMake
# package, and from pkg-config; the input ends at once.
gcc -std=c99 -Wall -Wextra -pedantic -Werror "$source/examples/xmplay.c" \
  $(pkg-config --cflags --libs dod-xm-sdl) $rpath -o "$work/xmplay-pc" || fail "build with pkg-config dod-xm-sdl"
for tool in "$work/cmake/xmplay" "$work/xmplay-pc"; do
  "$tool" "$tune" </dev/null >"$work/play.log" 2>&1 || { cat "$work/play.log"; fail "live playback: ${tool#"$work/"}"; }
  grep -q 'playing "Dod: Night Helix"' "$work/play.log" || fail "${tool#"$work/"} did not play"
done
"$work/xmplay-pc" "$work/missing.xm" </dev/null 2>"$work/play.log"; [ $? -eq 1 ] || fail "xmplay: a missing module is not an error"
grep -q 'missing.xm: cannot open' "$work/play.log" || fail "xmplay does not name the cause"
echo "installed libraries, examples and Python module: all checks passed"
