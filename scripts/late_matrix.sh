#!/usr/bin/env bash
# Late replies against the sync exchange, row by row: fxsim at 115200,
# paced, holding replies behind a late one, with --late P at each lateness,
# three seeds each; bit writes beside a poll and gets of two blocks beside a
# poll (the e2e case late_in_step, with its rows and seeds from here). Not
# part of CTest: the 8 s rows take minutes each.
# Usage: scripts/late_matrix.sh [ROWS [SEEDS]]
#   ROWS  "30:1500,50:1500,30:3000,...", percentage:milliseconds (default:
#         30 and 50 % at 1500, 3000, 4500 and 8000 ms)
#   SEEDS "1,2,3" (default)
#   (build folder: build, or $FX_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
rows="${1:-30:1500,50:1500,30:3000,50:3000,30:4500,50:4500,30:8000,50:8000}"
seeds="${2:-1,2,3}"
build="${FX_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fxhost fxsim Mitsubishi_FX fx_e2e_driver_shim >/dev/null
# The case's own command line, as CTest runs it.
mapfile -t cmd < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    if t["name"] == "e2e_late_in_step":
        print("\n".join(t["command"]))')
[ ${#cmd[@]} -gt 0 ] || { echo "late_matrix: no e2e_late_in_step test in $build" >&2; exit 2; }
failed=0
IFS=, read -ra row_list <<< "$rows"
for row in "${row_list[@]}"; do
  if FX_LATE_ROWS="$row" FX_LATE_SEEDS="$seeds" "${cmd[@]}"; then
    echo "late_matrix: $row seeds $seeds: PASS"
  else
    echo "late_matrix: $row seeds $seeds: FAIL"
    failed=1
  fi
done
exit "$failed"
