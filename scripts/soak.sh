#!/usr/bin/env bash
# The full fault soak: 1,000,000 exchanges with the simulated controller over
# a line that loses or damages (one byte) requests on their way to the
# controller and drops, corrupts (one byte, several bytes), truncates, refuses
# (NAK) and delays replies, each at 1 %, 10 % and 30 %, then all together.
# Prints the figures; exits 1 when an invariant failed.
# Usage: scripts/soak.sh [--frames N] [--seed S] [--retry-limit R] [--max-units U] [--rates R,R,...]
#        (build folder: build-stress, or $FX_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build="${FX_BUILD_DIR:-build-stress}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fx_soak
args=("$@")
((${#args[@]})) || args=(--frames 1000000 --seed 1)
"$build"/tests/stress/fx_soak "${args[@]}"
