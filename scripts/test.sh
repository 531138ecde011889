#!/usr/bin/env bash
# Installs what the project needs, builds it with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, runs every test again on the
# release configuration that ships, then runs the fuzz targets for a short
# while.
#
# Every phase runs, whatever an earlier one gave: a red log shows all that is
# red. The end of the log prints again what failed in each phase (a failed
# test's output, a build's errors), then each phase's result and wall time.
# The exit status is not 0 when any phase failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit

if [ "${M7081_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh || exit
fi

build_dir=${M7081_TEST_BUILD_DIR:-build/asan}
jobs=$(nproc)

# The compiler cache (CMake uses ccache where it is installed) keyed on paths
# relative to the checkout, so that a fresh clone in another folder, as CI
# makes, reuses what an earlier build of the same sources left.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# What each phase's failures printed, to print again at the end.
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
current_phase=""
summary=()
any_failed=0

# Appends to the current phase's report what its standard input holds.
note() { cat >> "$report/$current_phase"; }

# The tests of a gtest program's output that failed, each with all it
# printed, and the test it was in when it ended (a sanitizer that halts);
# the output's last lines when it holds no test.
failed_tests_of() {
  local log=$1 found
  found=$(awk '/^\[ RUN      \] /{n=0; delete lines; open=1}
               open{lines[++n]=$0}
               /^\[       OK \] /{open=0}
               /^\[  FAILED  \] .*\([0-9]+ ms\)$/{for (i=1;i<=n;i++) print lines[i]; open=0}
               END{if (open) for (i=1;i<=n;i++) print lines[i]}' "$log")
  if [ -n "$found" ]; then echo "$found"; else tail -n 40 "$log"; fi
}

# A build's error lines with a little around them; the log's last lines
# when it holds none.
errors_of() {
  local found
  found=$(grep -E -B3 -A3 'error:|CMake Error|FAILED:' "$1" | head -n 60)
  if [ -n "$found" ]; then echo "$found"; else tail -n 40 "$1"; fi
}

# step NAME COMMAND...: runs one step of the current phase with its output
# shown and kept; a failed step's output (what `failed_tests_of` finds, or
# the error lines of a build) goes to the phase's report.
step() {
  local name=$1 rc=0
  shift
  local log="$report/$current_phase.$name.log"
  "$@" 2>&1 | tee "$log" || rc=$?
  if [ "$rc" != 0 ]; then
    echo "--- $name failed (exit $rc): $*" | note
    case $name in
      configure|build) errors_of "$log" | note ;;
      *) failed_tests_of "$log" | note ;;
    esac
  fi
  return "$rc"
}

# Runs every test of a build folder. A failed test's output goes to the
# report, where a reader of only the log's last lines still finds why.
run_ctest() {
  local dir=$1 rc=0
  # The bus and daemon tests spend much of their time waiting, so twice as
  # many run at once as there are processors.
  ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 2))" --timeout 300 2>&1 \
    | tee "$report/$current_phase.ctest.log" || rc=$?
  if [ "$rc" != 0 ]; then
    {
      echo "--- ctest failed (exit $rc) in $dir"
      sed -n '/^The following tests FAILED:/,$p' "$report/$current_phase.ctest.log"
      if [ -f "$dir/Testing/Temporary/LastTest.log" ]; then
        echo "--- What the failed tests of $dir printed"
        awk '/^[0-9]+\/[0-9]+ Testing: /{n=0; delete lines} {lines[++n]=$0}
             /^Test Failed\./{for (i=1;i<=n;i++) print lines[i]}' "$dir/Testing/Temporary/LastTest.log"
      fi
    } | note
  fi
  return "$rc"
}

# phase ID TITLE FUNCTION: runs one phase and keeps its result and time.
phase() {
  local id=$1 title=$2 rc=0 start=$SECONDS
  current_phase=$id
  echo "=== Phase: $title ==="
  "$3" || rc=$?
  local took=$((SECONDS - start)) result=passed
  if [ "$rc" != 0 ]; then
    result=FAILED
    any_failed=1
  fi
  local line
  line=$(printf '%-45s %-7s %3dm %02ds' "$title" "$result" $((took / 60)) $((took % 60)))
  summary+=("$line")
  echo "=== Phase: $title: $result in $((took / 60))m $((took % 60))s ==="
}

asan_phase() {
  step configure cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DM7081_SANITIZE=ON -DM7081_BUILD_BENCH=ON \
    || return
  step build cmake --build "$build_dir" -j "$jobs" || return
  # umockdev's preload library is loaded ahead of the sanitizer runtime.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_ctest "$build_dir"
}

# Every test once more on the configuration that ships (the one
# scripts/main.sh builds and `cmake --install` installs): a fault that only an
# optimised build without the sanitizer runtime shows, such as a write to a
# freed block from inside libcrypto, is caught here.
release_phase() {
  local release_dir=${M7081_RELEASE_BUILD_DIR:-build/release}
  step configure cmake -S . -B "$release_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo || return
  step build cmake --build "$release_dir" -j "$jobs" || return
  (unset ASAN_OPTIONS UBSAN_OPTIONS
   run_ctest "$release_dir")
}

# The device's lock and request-flag tests once more under ThreadSanitizer,
# in a build of their own (it cannot share one with AddressSanitizer): against
# the stand-in worker, and with the real workers driving the simulated module
# on the emulated USB bus; and the late-answer tests, whose record of owed
# answers the callers' threads and libusb's event thread share (about two
# minutes, most of it waiting for answers that come late). Each run goes on
# whatever the one before gave.
tsan_phase() {
  local tsan_dir=${M7081_TSAN_BUILD_DIR:-build/tsan} rc=0
  step configure cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=Debug -DM7081_TSAN=ON || return
  step build cmake --build "$tsan_dir" -j "$jobs" --target test_server_locks test_server_workers \
    test_COSAPI_lateanswers test_COSAPI_DeviceIo || return
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
  step test_server_locks "$tsan_dir/tests/test_server_locks" || rc=1
  step test_server_workers "$tsan_dir/tests/test_server_workers" || rc=1
  # The transport dispatch reads the catalogue's slots without a lock while
  # user device types are added and deleted beside it.
  step test_COSAPI_DeviceIo "$tsan_dir/tests/test_COSAPI_DeviceIo" --gtest_filter='DeviceIoDispatch.*' || rc=1
  # Rows that bound how long a read stood, or that time an answer at one and
  # a half of the caller's limit, measure ThreadSanitizer's slowdown here,
  # not the library: they run in the two builds above. So do the held-caller
  # rows, which hold one thread at each of its clock reads in turn.
  step test_COSAPI_lateanswers "$tsan_dir/tests/test_COSAPI_lateanswers" \
    --gtest_filter='-BusSpeeds/TheHidDropRead.*:HidReadWithoutMemory.*:PassThroughModes.AnAnswerTheReadOnlyCallTookIsNoLongerOwed:*AHeldCaller.*' \
    || rc=1
  return "$rc"
}

# Every parser of outside input under libFuzzer, each for a short bounded run
# on a copy of its seed corpus (scripts/fuzz.sh; clang, a build of its own);
# 15 seconds each keeps the whole run within its time on two processors.
fuzz_phase() {
  local rc=0
  M7081_FUZZ_SECONDS=${M7081_FUZZ_SECONDS:-15} scripts/fuzz.sh 2>&1 | tee "$report/fuzz.log" || rc=$?
  if [ "$rc" != 0 ]; then
    {
      echo "--- scripts/fuzz.sh failed (exit $rc)"
      # Its closing lines name each target's result; a build that failed
      # has none.
      if grep -q -E '^fuzz [^ ]+: ' "$report/fuzz.log"; then
        sed -n '/^fuzz [^ ]*: /,$p' "$report/fuzz.log"
      else
        errors_of "$report/fuzz.log"
      fi
    } | note
  fi
  return "$rc"
}

phase asan "AddressSanitizer build and tests" asan_phase
phase release "release build and tests" release_phase
phase tsan "ThreadSanitizer build and runs" tsan_phase
phase fuzz "fuzz targets" fuzz_phase

echo
echo "=================== Summary ==================="
for id in asan release tsan fuzz; do
  if [ -s "$report/$id" ]; then
    echo "=== What failed in phase $id ==="
    cat "$report/$id"
  fi
done
echo "=== Phases (result, wall time) ==="
printf '%s\n' "${summary[@]}"
exit "$any_failed"
