#!/usr/bin/env bash
# Builds the driver, the tools and the tests, and runs every test.
# Usage: scripts/test.sh   (build folder: build, or $FX_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${FX_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
