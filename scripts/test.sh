#!/usr/bin/env bash
# Installs what the project needs, builds it with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, runs every test again on the
# release configuration that ships, then runs the fuzz targets for a short
# while.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${M7081_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi

build_dir=${M7081_TEST_BUILD_DIR:-build/asan}
jobs=$(nproc)

# The compiler cache (CMake uses ccache where it is installed) keyed on paths
# relative to the checkout, so that a fresh clone in another folder, as CI
# makes, reuses what an earlier build of the same sources left.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# Runs every test of a build folder. A failed test's output is printed again
# at the end, where a reader of only the log's last lines still finds why.
run_ctest() {
  local dir=$1 rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 2))" --timeout 300 || rc=$?
  if [ "$rc" != 0 ] && [ -f "$dir/Testing/Temporary/LastTest.log" ]; then
    echo "=== What the failed tests of $dir printed ==="
    awk '/^[0-9]+\/[0-9]+ Testing: /{n=0; delete lines} {lines[++n]=$0}
         /^Test Failed\./{for (i=1;i<=n;i++) print lines[i]}' "$dir/Testing/Temporary/LastTest.log"
  fi
  return "$rc"
}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DM7081_SANITIZE=ON -DM7081_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$jobs"

# umockdev's preload library is loaded ahead of the sanitizer runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The bus and daemon tests spend much of their time waiting, so twice as many
# run at once as there are processors.
run_ctest "$build_dir"

# Every test once more on the configuration that ships (the one
# scripts/main.sh builds and `cmake --install` installs): a fault that only an
# optimised build without the sanitizer runtime shows, such as a write to a
# freed block from inside libcrypto, is caught here.
release_dir=${M7081_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$release_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$release_dir" -j "$jobs"
(unset ASAN_OPTIONS UBSAN_OPTIONS
 run_ctest "$release_dir")

# The device's lock and request-flag tests once more under ThreadSanitizer,
# in a build of their own (it cannot share one with AddressSanitizer): against
# the stand-in worker, and with the real workers driving the simulated module
# on the emulated USB bus; and the late-answer tests, whose record of owed
# answers the callers' threads and libusb's event thread share (about two
# minutes, most of it waiting for answers that come late).
tsan_dir=${M7081_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=Debug -DM7081_TSAN=ON
cmake --build "$tsan_dir" -j "$jobs" --target test_server_locks test_server_workers test_COSAPI_lateanswers \
  test_COSAPI_DeviceIo
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
"$tsan_dir/tests/test_server_locks"
"$tsan_dir/tests/test_server_workers"
# The transport dispatch reads the catalogue's slots without a lock while
# user device types are added and deleted beside it.
"$tsan_dir/tests/test_COSAPI_DeviceIo" --gtest_filter='DeviceIoDispatch.*'
# Rows that bound how long a read stood, or that time an answer at one and a
# half of the caller's limit, measure ThreadSanitizer's slowdown here, not
# the library: they run in the two builds above.
"$tsan_dir/tests/test_COSAPI_lateanswers" \
  --gtest_filter='-BusSpeeds/TheHidDropRead.*:HidReadWithoutMemory.*:PassThroughModes.AnAnswerTheReadOnlyCallTookIsNoLongerOwed'

# Every parser of outside input under libFuzzer, each for a short bounded run
# on a copy of its seed corpus (scripts/fuzz.sh; clang, a build of its own);
# 15 seconds each keeps the whole run within its time on two processors.
M7081_FUZZ_SECONDS=${M7081_FUZZ_SECONDS:-15} scripts/fuzz.sh
