#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time on a copy of
# its seed corpus. Fails when a target finds a crash, a leak, a hang or a
# broken invariant; the input that did it is kept under the run folder.
#
#   M7081_FUZZ_SECONDS    seconds per target (default 30; 0 replays the corpus only)
#   M7081_FUZZ_TARGETS    targets to run, e.g. "record_file device_config" (default all)
#   M7081_FUZZ_JOBS       targets run at once (default the processors, at most 4)
#   M7081_FUZZ_BUILD_DIR  build folder (default build/fuzz); runs go to its run/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${M7081_FUZZ_BUILD_DIR:-build/fuzz}
# The targets get absolute paths (artifact prefix, TMPDIR), whichever form was given.
case $build_dir in
  /*) ;;
  *) build_dir=$PWD/$build_dir ;;
esac
seconds=${M7081_FUZZ_SECONDS:-30}
cpus=$(nproc)
jobs=${M7081_FUZZ_JOBS:-$((cpus < 4 ? cpus : 4))}
cc=${M7081_FUZZ_CC:-clang-14}
cxx=${M7081_FUZZ_CXX:-clang++-14}

cmake -S fuzz -B "$build_dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$build_dir" -j "$cpus"

if [ -n "${M7081_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$M7081_FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/targets/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# The exchanges and the record reader take a fresh buffer of tens of
# kilobytes per command or file; a smaller quarantine lets freed ones be
# reused instead of faulting in new pages, which is most of the speed.
export ASAN_OPTIONS=${M7081_FUZZ_ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

# One target: the seeds are copied into the run's own corpus, which keeps
# what earlier runs found; the checkout's corpus is never written. The exit
# code goes to the run's status file.
run_target() {
  local name=$1
  local run="$build_dir/run/$name"
  rm -rf "$run/tmp" "$run/artifacts" "$run/status"
  mkdir -p "$run/corpus" "$run/artifacts" "$run/tmp"
  cp -r "fuzz/corpus/$name/." "$run/corpus/"
  local limit=(-max_total_time="$seconds")
  if [ "$seconds" = 0 ]; then limit=(-runs=0); fi
  local rc=0
  TMPDIR="$run/tmp" "$build_dir/fuzz_$name" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$run/corpus" >"$run/log" 2>&1 || rc=$?
  rm -rf "$run/tmp"
  echo "$rc" >"$run/status"
}

for name in "${targets[@]}"; do
  if [ ! -x "$build_dir/fuzz_$name" ]; then
    echo "no fuzz target $name" >&2
    exit 1
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  run="$build_dir/run/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  if [ "$(cat "$run/status")" = 0 ]; then
    echo "fuzz $name: ok, ${runs:-?} inputs"
  else
    failed=1
    echo "fuzz $name: FAILED (log $run/log)"
    grep -E "ERROR|SUMMARY|invariant broken|#[0-9]+ .* in " "$run/log" | head -n 30 || tail -n 30 "$run/log"
    ls -l "$run/artifacts"
  fi
done
exit "$failed"
