#!/usr/bin/env bash
# Installs the build into a staging folder as a distribution would, then
# builds a C11 and a C++ caller against the installed header and library
# through pkg-config alone, and the C caller once more through the CMake
# package, runs them against the installed library, and checks that the
# library exports its flat interface and nothing else, and that the
# installed daemon carries the library instead of needing one of the build.
#
# Arguments: build folder, staging folder, the full library folder of the
# installation, C compiler, C++ compiler, and the sanitizer flags the build
# uses (empty for none: a caller of an instrumented library is instrumented
# too).
set -euo pipefail

build_dir=$1
stage=$2
libdir=$3
cc=$4
cxx=$5
read -r -a sanitize <<<"${6:-}"
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$stage"
mkdir -p "$stage/callers"
DESTDIR=$stage cmake --install "$build_dir" >"$stage/install.log"

library=$stage$libdir/libCOSAPI.so.0
[ -e "$library" ] || fail "no $libdir/libCOSAPI.so.0 installed"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libCOSAPI.so.0 ] || fail "soname is '$soname', not libCOSAPI.so.0"

export PKG_CONFIG_SYSROOT_DIR=$stage
export PKG_CONFIG_PATH=$stage$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
pkg-config --exists cosapi || fail "pkg-config finds no cosapi in $libdir/pkgconfig"
read -r -a cflags <<<"$(pkg-config --cflags cosapi)"
read -r -a libs <<<"$(pkg-config --libs cosapi)"
echo "pkg-config --cflags --libs cosapi: ${cflags[*]} ${libs[*]}"

"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "${cflags[@]}" \
  "$here/installedCaller.c" -o "$stage/callers/c" "${libs[@]}" || fail "the C caller does not build"
"$cxx" -std=c++11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "${cflags[@]}" \
  "$here/installedCaller.cpp" -o "$stage/callers/cxx" "${libs[@]}" || fail "the C++ caller does not build"

cmake -S "$here/cmakeCaller" -B "$stage/callers/cmake-build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror ${sanitize[*]}" -DCOSAPI_DIR="$stage$libdir/cmake/COSAPI" \
  >"$stage/callers/cmake.log" && cmake --build "$stage/callers/cmake-build" >>"$stage/callers/cmake.log" ||
  fail "the CMake caller does not build: $(tail -20 "$stage/callers/cmake.log")"
cp "$stage/callers/cmake-build/caller" "$stage/callers/cmake"

for caller in c cxx cmake; do
  LD_LIBRARY_PATH=$stage$libdir ldd "$stage/callers/$caller" | grep -q "libCOSAPI.so.0 => $stage" ||
    fail "the $caller caller does not load the installed library"
  LD_LIBRARY_PATH=$stage$libdir "$stage/callers/$caller" || fail "the $caller caller failed"
done

# The dynamic symbols are the functions the installed header declares, no
# more and no fewer, and none of them is a C++ name.
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
cxx_names=$(grep -c '^_Z' <<<"$exported" || true)
[ "$cxx_names" = 0 ] || fail "$cxx_names C++ symbols exported, e.g. $(grep -m3 '^_Z' <<<"$exported" | tr '\n' ' ')"
declared=$(echo '#include <COSAPI.h>' | "$cc" -E -P -x c "${cflags[@]}" - |
           grep -oE '\b(COSAPI|COSCommon|DeviceIo|DEVComm)_[A-Za-z0-9_]*\(' | tr -d '(' | sort -u)
extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
[ -z "$extra" ] || fail "exported but not declared: $(echo $extra | cut -c1-400)"
[ -z "$missing" ] || fail "declared but not exported: $(echo $missing)"
echo "exported: $(wc -l <<<"$exported") functions, no C++ symbol"

# The daemon links the library's archive: it names no library of the
# project, and none of its libraries is missing or found in the build folder
# (where the tests' private library lives).
daemon=$(find "$stage" -type f -name m7081d)
[ -n "$daemon" ] || fail "no m7081d installed"
needed=$(readelf -d "$daemon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
! grep -q COSAPI <<<"$needed" || fail "the installed daemon needs $(grep COSAPI <<<"$needed" | tr '\n' ' ')"
loaded=$(ldd "$daemon")
! grep -q "not found" <<<"$loaded" || fail "the installed daemon misses $(grep "not found" <<<"$loaded")"
! grep -qF "$build_dir" <<<"$loaded" || fail "the installed daemon loads from the build: $(grep -F "$build_dir" <<<"$loaded")"
echo "installed daemon: needs no library of the project"
