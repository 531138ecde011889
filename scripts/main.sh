#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${M7081_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi

build_dir=${M7081_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$(nproc)"

if [ -x "$build_dir/src/server/m7081d" ]; then
  exec scripts/run-demo.sh "$build_dir"
fi
echo "Built the device library ($build_dir/src/COSAPI/libCOSAPI.so)."
echo "The fingerprint daemon is not part of this build yet; nothing more to run."
