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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fxhost fxsim >/dev/null
fxhost="$build/bin/fxhost"
fxsim="$build/bin/fxsim"

work="$(mktemp -d)"
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The JSON field NAME of the last line of a file.
field() { tail -n 1 "$2" | python3 -c "import json,sys; print(json.load(sys.stdin)[sys.argv[1]][sys.argv[2]])" "$1" "$3"; }

printf '%-32s %7s %6s %6s %12s %12s %8s\n' screen baud blocks cycles "forecast ms" "measured ms" ratio
status=0
for screen in bench/screens/*.screen samples/screen_mixed.txt; do
    for baud in 9600 115200; do
        "$fxhost" --forecast --json --baud "$baud" --turnaround "$turnaround" --vars-file "$screen" >"$work/forecast"
        forecast="$(field forecast "$work/forecast" cycle_ms)"
        blocks="$(field forecast "$work/forecast" blocks)"
        # Enough cycles for about $seconds seconds, at least three.
        cycles="$(python3 -c "import math; print(max(3, math.ceil($seconds * 1000 / $forecast)))")"
        "$fxsim" --link "$work/plc" --baud "$baud" --delay "$turnaround" >/dev/null 2>&1 &
        sim_pid=$!
        for _ in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.02; done
        "$fxhost" --port "$work/plc" --baud "$baud" --turnaround "$turnaround" --vars-file "$screen" \
            --cycles "$cycles" --json --no-stdin >"$work/run"
        kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
        measured="$(field summary "$work/run" measured_cycle_ms)"
        ratio="$(field summary "$work/run" measured_over_forecast)"
        mark="$(python3 -c "print('' if abs($ratio - 1) <= 0.03 else '  outside 1.00 +- 0.03')")"
        [ -z "$mark" ] || status=1
        printf '%-32s %7s %6s %6s %12.1f %12.1f %8.3f%s\n' "$(basename "$screen")" "$baud" "$blocks" "$cycles" \
            "$forecast" "$measured" "$ratio" "$mark"
    done
done
exit "$status"
