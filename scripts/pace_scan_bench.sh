#!/usr/bin/env bash
# Measured against forecast poll cycle on a scanned controller: fxhost against
# fxsim paced at the baud rate, on the sample screens, at 9600 and 115200
# baud 7E1, fxsim answering at the end of its program scan (no --delay).
# fxhost is given no timing options: it learns the scan and the turnaround,
# and measured / forecast is over the cycles after it did (the summary's
# measured_from_cycle on). PACE_TOLD=1 tells it the same scan and
# --turnaround 0 instead. Each scan setting is SCAN:JITTER in ms. Prints
# measured / forecast and the replies that came too late (DataCom results
# 41..52) per run; the targets are 1.00 +- 0.03 with a fixed scan, 1.00 +-
# 0.05 with jitter, and no reply late.
#
# Usage: scripts/pace_scan_bench.sh   (build folder: build, or $FX_BUILD_DIR;
# PACE_SCANS, default "10:0 20:0 10:10"; PACE_SECONDS per run, default 4;
# PACE_SEED, fxsim's scan draws, default 1; PACE_TOLD, default 0)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
scans="${PACE_SCANS:-10:0 20:0 10:10}"
seconds="${PACE_SECONDS:-4}"
seed="${PACE_SEED:-1}"
told="${PACE_TOLD:-0}"
# Learning takes a few cycles, and the forecast the cycle count comes from
# is the one assumed before it.
[ "$told" = 1 ] || min_cycles=40
source scripts/pace_common.sh

# Replies that never came in time: DataCom's results 41..52 in the summary.
late() { tail -n 1 "$1" | python3 -c "
import json,sys
codes = json.load(sys.stdin)['summary']['codes']
print(sum(n for c, n in codes.items() if 41 <= int(c) <= 52))"; }

printf '%-24s %5s %6s %6s %6s %6s %10s %10s %7s %5s\n' screen scan jitter baud blocks cycles "forecast" "measured" ratio late
status=0
for scan in $scans; do
    scan_ms="${scan%%:*}"
    jitter_ms="${scan##*:}"
    model=""
    [ "$told" = 1 ] && model="--scan-ms $scan_ms --scan-jitter $jitter_ms --turnaround 0"
    tolerance="$([ "$jitter_ms" -gt 0 ] && echo 0.05 || echo 0.03)"
    for screen in bench/screens/*.screen samples/screen_mixed.txt; do
        for baud in 9600 115200; do
            pace_run "$screen" "$baud" "$model" \
                "--delay 0 --scan-ms $scan_ms --scan-jitter $jitter_ms --seed $seed" \
                "--scan-ms $scan_ms --scan-jitter $jitter_ms --turnaround 0"
            lost="$(late "$work/run")"
            mark="$(python3 -c "print('' if abs($ratio - 1) <= $tolerance and $lost == 0 else '  outside the target')")"
            [ -z "$mark" ] || status=1
            printf '%-24s %5s %6s %6s %6s %6s %10.1f %10.1f %7.3f %5s%s\n' "$(basename "$screen")" "$scan_ms" \
                "$jitter_ms" "$baud" "$blocks" "$cycles" "$run_forecast" "$measured" "$ratio" "$lost" "$mark"
        done
    done
done
exit "$status"
