#!/usr/bin/env bash
# Runs the benchmarks that carry module commands over the emulated bus for
# two or more checkouts side by side, rounds alternating between them, so a
# change's cost is measured under one load:
#   scripts/bench-compare.sh ROUNDS CHECKOUT...
# Each CHECKOUT must have its release build with the benchmarks in
# build/release (scripts/bench.sh makes it). Per round and checkout: the
# listing and the probing request of bench_ServiceBusBench on the
# checkout's own private rig, then bench_FirmwareDownloadBench, then
# bench_CommandCpuBench. Needs root (see private-rig.sh).
set -uo pipefail
rounds=$1; shift
# The service benchmark's run, the daemon's stop and the exit trap come from
# this script's own rig, so that checkouts whose rig lacks them (older ones)
# are measured the same way; each checkout's rig still starts and stops its
# own tree.
. "$(dirname "$0")/private-rig.sh"
own_rig_functions=$(declare -f rig_service_bench rig_stop_service rig_stop_at_exit)
for round in $(seq "$rounds"); do
  for tree in "$@"; do
    echo "#### round $round tree $tree ($(git -C "$tree" rev-parse --short HEAD)) $(date -u +%H:%M:%S) load $(cut -d' ' -f1-3 /proc/loadavg)"
    (
      cd "$tree" || exit 1
      . scripts/private-rig.sh
      eval "$own_rig_functions"
      trap rig_stop_at_exit EXIT
      rig_start build/release >/dev/null
      rig_service_bench build/release --benchmark_color=false \
        --benchmark_filter='ListFingers|OpenDeviceAgain' 2>&1 | grep -v '^-'
      rig_stop_service
      rig_stop
      build/release/bench/bench_FirmwareDownloadBench --benchmark_color=false 2>&1 | grep -v '^-'
      build/release/bench/bench_CommandCpuBench --benchmark_color=false 2>&1 | grep median
    )
  done
done
