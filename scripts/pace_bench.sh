#!/usr/bin/env bash
# Measured against forecast poll cycle: fxhost against fxsim paced at the baud
# rate, on the sample screens, at 9600 and 115200 baud 7E1. fxsim answers
# after a fixed turnaround (--delay) equal to fxhost's --turnaround, so that
# the forecast (characters x character time + turnaround per frame) models
# the line exactly; a program scan would add a wait that depends on where in
# the scan each request lands. Prints measured / forecast per screen and
# speed; the target is 1.00 +- 0.03.
#
# Usage: scripts/pace_bench.sh   (build folder: build, or $FX_BUILD_DIR;
# PACE_TURNAROUND_MS, default 20; PACE_SECONDS per run, default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
turnaround="${PACE_TURNAROUND_MS:-20}"
seconds="${PACE_SECONDS:-4}"
source scripts/pace_common.sh

printf '%-32s %7s %6s %6s %12s %12s %8s\n' screen baud blocks cycles "forecast ms" "measured ms" ratio
status=0
for screen in bench/screens/*.screen samples/screen_mixed.txt; do
    for baud in 9600 115200; do
        pace_run "$screen" "$baud" "--turnaround $turnaround" "--delay $turnaround"
        mark="$(python3 -c "print('' if abs($ratio - 1) <= 0.03 else '  outside 1.00 +- 0.03')")"
        [ -z "$mark" ] || status=1
        printf '%-32s %7s %6s %6s %12.1f %12.1f %8.3f%s\n' "$(basename "$screen")" "$baud" "$blocks" "$cycles" \
            "$forecast" "$measured" "$ratio" "$mark"
    done
done
exit "$status"
