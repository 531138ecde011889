#!/usr/bin/env bash
# Installs the build into a staging folder as a distribution would, then
# builds a C11 caller against the installed header and library through
# pkg-config alone (`#include <COSAPI.h>`), a C++ caller with the include root
# alone (`#include <COSAPI/COSAPI.h>`), the C caller once more through the
# CMake package, and the README's example as the README builds it; runs them
# against the installed library (the README's example also beside five serial
# ports, more elements than a guess of room holds) and checks that the
# library exports its flat interface and nothing else. Then installs the build
# under another prefix given at install time and builds the C caller through
# that installation's cosapi.pc, which must name that prefix's header and
# library. Also checks that the installed daemon carries the library instead
# of needing one of the build.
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
readme=$here/../../README.md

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
# <COSAPI/COSAPI.h> needs nothing but the folder that holds COSAPI/ (for
# the prefix /usr, none at all).
include_root=$(pkg-config --variable=includedir cosapi)
"$cxx" -std=c++11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -I"$include_root" \
  "$here/installedCaller.cpp" -o "$stage/callers/cxx" "${libs[@]}" ||
  fail "the C++ caller does not build with <COSAPI/COSAPI.h> and -I$include_root alone"

# The README's example, exactly as the README shows it and builds it.
awk '/^## Building another program against the library/ { section = 1; next }
     /^## / { section = 0 }
     section && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside' "$readme" >"$stage/callers/readme.c"
[ -s "$stage/callers/readme.c" ] || fail "no C example in the README's section on building against the library"
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "$stage/callers/readme.c" "${cflags[@]}" \
  -o "$stage/callers/readme" "${libs[@]}" || fail "the README's example does not build"

cmake -S "$here/cmakeCaller" -B "$stage/callers/cmake-build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror ${sanitize[*]}" -DCOSAPI_DIR="$stage$libdir/cmake/COSAPI" \
  >"$stage/callers/cmake.log" && cmake --build "$stage/callers/cmake-build" >>"$stage/callers/cmake.log" ||
  fail "the CMake caller does not build: $(tail -20 "$stage/callers/cmake.log")"
cp "$stage/callers/cmake-build/caller" "$stage/callers/cmake"

for caller in c cxx cmake readme; do
  # ldd's whole answer first: grep -q stops at its first match, and ldd,
  # still writing, would die of SIGPIPE and fail the pipe.
  loads=$(LD_LIBRARY_PATH=$stage$libdir ldd "$stage/callers/$caller") || fail "ldd fails on the $caller caller"
  grep -q "libCOSAPI.so.0 => $stage" <<<"$loads" ||
    fail "the $caller caller does not load the installed library"
  LD_LIBRARY_PATH=$stage$libdir "$stage/callers/$caller" >"$stage/callers/$caller.out" ||
    fail "the $caller caller failed: $(cat "$stage/callers/$caller.out")"
done

# Five serial ports, each listed under the serial COS types (device type
# 20), and nothing else: umockdev shows the program this sysfs instead of the
# machine's. (Its preload comes ahead of the sanitizer runtime.)
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_LIBRARY_PATH=$stage$libdir \
  umockdev-run -d "$here/fiveSerialPorts.umockdev" -- "$stage/callers/readme" >"$stage/callers/readme-ports.out" ||
  fail "the README's example failed beside five serial ports: $(cat "$stage/callers/readme-ports.out")"
serial_cos_types=$(grep -c 'device type 20: /dev/ttyUSB4$' "$stage/callers/readme-ports.out" || true)
listed=$(grep -c 'device type 20: /dev/ttyUSB[0-4]$' "$stage/callers/readme-ports.out" || true)
[ "$serial_cos_types" -gt 0 ] && [ "$listed" = $((5 * serial_cos_types)) ] ||
  fail "the README's example listed $listed serial elements, not 5 x $serial_cos_types"
echo "the README's example beside five serial ports: $listed elements"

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

# Installed under another prefix given at install time (no DESTDIR), the
# build's cosapi.pc names that prefix: a caller built through it takes the
# header and the library installed there, not those of the prefix the tree
# was configured for.
moved=$stage/moved/opt/m7081
cmake --install "$build_dir" --prefix "$moved" >"$stage/install-moved.log"
pc=$(find "$moved" -name cosapi.pc)
[ -n "$pc" ] || fail "no cosapi.pc installed under $moved"
unset PKG_CONFIG_SYSROOT_DIR
export PKG_CONFIG_PATH=$(dirname "$pc")
for variable in prefix libdir includedir; do
  value=$(pkg-config --variable=$variable cosapi)
  case $value in
    "$moved" | "$moved"/*) ;;
    *) fail "cosapi.pc installed under $moved says $variable=$value" ;;
  esac
done
moved_libdir=$(pkg-config --variable=libdir cosapi)
read -r -a cflags <<<"$(pkg-config --cflags cosapi)"
read -r -a libs <<<"$(pkg-config --libs cosapi)"
"$cc" -std=c11 "${cflags[@]}" -M "$here/installedCaller.c" >"$stage/callers/moved.d" ||
  fail "the C caller does not build through $pc"
grep -q " $moved/[^ ]*/COSAPI/COSAPI.h" "$stage/callers/moved.d" ||
  fail "the C caller through $pc does not take $moved's COSAPI.h: $(grep -o '[^ ]*COSAPI.h' "$stage/callers/moved.d")"
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "${cflags[@]}" \
  "$here/installedCaller.c" -o "$stage/callers/moved" "${libs[@]}" || fail "the C caller does not link through $pc"
loads=$(LD_LIBRARY_PATH=$moved_libdir ldd "$stage/callers/moved") || fail "ldd fails on the C caller through $pc"
grep -q "libCOSAPI.so.0 => $moved_libdir/" <<<"$loads" ||
  fail "the C caller through $pc does not load $moved_libdir/libCOSAPI.so.0"
LD_LIBRARY_PATH=$moved_libdir "$stage/callers/moved" >/dev/null || fail "the C caller through $pc failed"
echo "installed under $moved: cosapi.pc names $moved_libdir"
