#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the main job: one
# short session with the service through a real bus client, on the attached
# module, or on the simulated one when none is attached (scripts/run-demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${M7081_SKIP_DEPS:-0}" != 1 ]; then
  scripts/install-deps.sh
fi

build_dir=${M7081_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$(nproc)"

exec scripts/run-demo.sh "$build_dir"
