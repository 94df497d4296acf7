#!/usr/bin/env bash
# The full fault soak: 1,000,000 exchanges with the simulated controller over
# a line that drops, corrupts (one byte, several bytes), truncates, refuses
# (NAK) and delays replies, each at 1 %, 10 % and 30 %, then all together.
# Prints the figures; exits 1 when an invariant failed.
# Usage: scripts/soak.sh [--frames N] [--seed S] [--retry-limit R] [--max-units U]
#        (build folder: build-stress)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-stress -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-stress -j"$(nproc)" --target fx_soak
args=("$@")
((${#args[@]})) || args=(--frames 1000000 --seed 1)
build-stress/tests/stress/fx_soak "${args[@]}"
