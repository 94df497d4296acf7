#!/usr/bin/env bash
# The plan fxhost keeps for a scanned controller against the grouping rule's:
# on the sample screens and the sparse ones of bench/screens/scan, at 9600 and 115200 baud 7E1, fxhost's forecast with
# --plan line and with --plan rule (no port), and the cycle each measures
# against fxsim paced at the baud rate and answering at its scan ends (no
# --delay; fxhost told the same scan and --turnaround 0). Each scan setting
# is SCAN:JITTER in ms. Measured cycles are the median of PLAN_RUNS runs.
# The targets: the line plan's forecast never above the rule's, and its
# measured cycle not above the rule's by more than the pacing benchmark's
# tolerance (3 % with a fixed scan, 5 % with jitter).
#
# Usage: scripts/plan_scan_bench.sh [--md] [--forecast-only]
#   --md             the table as Markdown rows, for docs/performance.md
#   --forecast-only  no paced runs
# (build folder: build, or $FX_BUILD_DIR; PLAN_SCANS, default "10:0 20:0
# 10:10"; PLAN_SECONDS per run, default 3; PLAN_RUNS, default 3; PLAN_SEED,
# fxsim's scan draws, default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
scans="${PLAN_SCANS:-10:0 20:0 10:10}"
seconds="${PLAN_SECONDS:-3}"
runs="${PLAN_RUNS:-3}"
seed="${PLAN_SEED:-1}"
md=0
measure=1
for arg in "$@"; do
    case "$arg" in
        --md) md=1 ;;
        --forecast-only) measure=0 ;;
        *) echo "usage: $0 [--md] [--forecast-only]" >&2; exit 2 ;;
    esac
done
# Two cores at most: pace_common's own build then finds nothing to do.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fxhost fxsim >/dev/null
source scripts/pace_common.sh

# forecast_of SCREEN BAUD "MODEL": sets $f_blocks, $f_ms and $f_planner.
forecast_of() {
    local model=()
    read -r -a model <<<"$3"
    "$fxhost" --forecast --json --baud "$2" "${model[@]}" --vars-file "$1" >"$work/plan"
    f_blocks="$(field forecast "$work/plan" blocks)"
    f_ms="$(field forecast "$work/plan" cycle_ms)"
    f_planner="$(field forecast "$work/plan" planner)"
}

# measured_of SCREEN BAUD "MODEL" "SIM": the median measured cycle of $runs runs.
measured_of() {
    local all=()
    for _ in $(seq "$runs"); do
        pace_run "$1" "$2" "$3" "$4"
        all+=("$measured")
    done
    python3 -c "import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))" "${all[@]}"
}

if [ "$md" = 1 ]; then
    echo "| screen | baud | scan ms | kept | blocks line / rule | forecast ms line / rule | measured ms line / rule | forecast line/rule | measured line/rule |"
    echo "|---|---:|---:|---|---:|---:|---:|---:|---:|"
else
    printf '%-22s %6s %6s %5s %11s %17s %17s %8s %8s\n' screen baud scan kept "blocks l/r" "forecast l/r" \
        "measured l/r" "f ratio" "m ratio"
fi
status=0
for scan in $scans; do
    scan_ms="${scan%%:*}"
    jitter_ms="${scan##*:}"
    model="--scan-ms $scan_ms --scan-jitter $jitter_ms --turnaround 0"
    sim="--delay 0 --scan-ms $scan_ms --scan-jitter $jitter_ms --seed $seed"
    scan_text="$([ "$jitter_ms" -gt 0 ] && echo "$scan_ms-$((scan_ms + jitter_ms))" || echo "$scan_ms")"
    tolerance="$([ "$jitter_ms" -gt 0 ] && echo 0.05 || echo 0.03)"
    for screen in bench/screens/*.screen samples/screen_mixed.txt bench/screens/scan/*.screen; do
        for baud in 9600 115200; do
            forecast_of "$screen" "$baud" "$model --plan line"
            line_blocks=$f_blocks line_ms=$f_ms planner=$f_planner
            forecast_of "$screen" "$baud" "$model --plan rule"
            rule_blocks=$f_blocks rule_ms=$f_ms
            line_measured=nan rule_measured=nan
            if [ "$measure" = 1 ]; then
                line_measured="$(measured_of "$screen" "$baud" "$model --plan line" "$sim")"
                rule_measured="$(measured_of "$screen" "$baud" "$model --plan rule" "$sim")"
            fi
            read -r f_ratio m_ratio mark <<<"$(python3 -c "
import math, sys
line, rule, line_m, rule_m, tolerance = map(float, sys.argv[1:])
f = line / rule
m = line_m / rule_m
bad = f > 1 + 1e-9 or m > 1 + tolerance
print(f'{f:.3f} {m:.3f} ' + ('slower' if bad else '-'))" \
                "$line_ms" "$rule_ms" "$line_measured" "$rule_measured" "$tolerance")"
            [ "$mark" = - ] || status=1
            # kept: the planner of the plan --plan line keeps, the rule's
            # where it was forecast faster than any for least wire time.
            name="$(basename "$screen")"
            if [ "$md" = 1 ]; then
                printf '| %s | %s | %s | %s | %s / %s | %.1f / %.1f | %.1f / %.1f | %s | %s |\n' "${name%.*}" "$baud" \
                    "$scan_text" "$planner" "$line_blocks" "$rule_blocks" "$line_ms" "$rule_ms" "$line_measured" \
                    "$rule_measured" "$f_ratio" "$m_ratio"
            else
                printf '%-22s %6s %6s %5s %5s / %-3s %8.1f / %-6.1f %8.1f / %-6.1f %8s %8s%s\n' "$name" "$baud" \
                    "$scan_text" "$planner" "$line_blocks" "$rule_blocks" "$line_ms" "$rule_ms" "$line_measured" \
                    "$rule_measured" "$f_ratio" "$m_ratio" "$([ "$mark" = - ] || echo "  slower")"
            fi
        done
    done
done
exit "$status"
