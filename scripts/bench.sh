#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and runs the ones the
# README quotes, each but bench_CommandCpuBench printing its ratio measured
# in the same run:
#   bench_ModuleExchangeBench      one module exchange through the library
#                                  against OpenSSL's SM4-CBC alone
#   bench_FirmwareDownloadBench    host CPU of a 247,072-byte firmware
#                                  download against 12 Mbit/s
#   bench_RecoveredLinkBench       a module command on a vendor-class and a
#                                  HID connection after a recovered late
#                                  answer against the same on a healthy one
#   bench_CommandCpuBench          host CPU of the calling thread per small
#                                  module command, vendor-class and HID,
#                                  and its minor page faults per command
#   bench_ServiceBusBench          listfingers (10 fingers) against a minimal
#                                  GDBus method on the same private bus, the
#                                  daemon's CPU per listing, the share of the
#                                  cores' pauses, and the daemon's resident
#                                  memory idle and after 200 enrol and delete
#                                  cycles
# Needs root for the private rig (see private-rig.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${M7081_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi

build_dir=${M7081_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM7081_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$(nproc)"

echo
"$build_dir/bench/bench_ModuleExchangeBench"
echo
"$build_dir/bench/bench_FirmwareDownloadBench"
echo
"$build_dir/bench/bench_RecoveredLinkBench"
echo
"$build_dir/bench/bench_CommandCpuBench"
echo

if [ "$(id -u)" -ne 0 ]; then
  echo "The bus benchmarks run the daemon in a mount namespace and need root." >&2
  exit 1
fi
. scripts/private-rig.sh
trap rig_stop_at_exit EXIT
rig_start "$build_dir"
rc=0
rig_service_bench "$build_dir" || rc=$?
rig_stop_service
rig_stop
exit $rc
