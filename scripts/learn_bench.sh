#!/usr/bin/env bash
# fxhost with no timing options against fxsim paced at the baud rate and
# answering at the end of its program scan, beside the same run told the
# true timing (--turnaround 0 --scan-ms S --scan-jitter J): what fxhost
# learned, measured / forecast over the cycles the learned forecast is for,
# the replies that failed, and the learned run's cycle over the told one's.
# Then a flaky line (fxsim dropping and corrupting replies) both ways: the
# wall time per cycle, failures' time-outs and sync reads included.
#
# Targets: measured / forecast 1.00 +- 0.03 on a steady scan and +- 0.05 with
# jitter, no reply failed, learned / told at most 1.02; on the flaky line
# learned / told at most 1.15.
#
# Usage: scripts/learn_bench.sh   (build folder: build, or $FX_BUILD_DIR;
#   LEARN_SCREEN, default samples/screen_mixed.txt; LEARN_CYCLES, default 40;
#   LEARN_SCANS, default "10:0 20:0 20:10"; LEARN_BAUDS, default "9600 115200";
#   LEARN_FAULTS, fxsim's faults for the flaky line, default
#   "--drop 1% --corrupt 1%"; LEARN_SEED, fxsim's draws, default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
screen="${LEARN_SCREEN:-samples/screen_mixed.txt}"
cycles="${LEARN_CYCLES:-40}"
scans="${LEARN_SCANS:-10:0 20:0 20:10}"
bauds="${LEARN_BAUDS:-9600 115200}"
faults="${LEARN_FAULTS:---drop 1% --corrupt 1%}"
seed="${LEARN_SEED:-7}"
seconds=1
source scripts/pace_common.sh

# run BAUD "FXSIM OPTIONS" [FXHOST OPTIONS...]: the summary's figures as
# "wall_ms_per_cycle measured forecast ratio failed from_cycle text".
run() {
    local baud=$1 sim=()
    read -r -a sim <<<"$2"
    shift 2
    rm -f "$work/plc"
    "$fxsim" --link "$work/plc" --baud "$baud" --seed "$seed" "${sim[@]}" >/dev/null 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.02; done
    "$fxhost" --port "$work/plc" --baud "$baud" --vars-file "$screen" --cycles "$cycles" --json --no-stdin \
        "$@" >"$work/run" || true
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
    tail -n 1 "$work/run" | python3 -c "
import json, sys
s = json.load(sys.stdin)['summary']
t = s.get('line_timing', {})
print('%.2f %s %s %s %d %s %s' % (1000 * s['seconds'] / max(1, s['cycles']), s.get('measured_cycle_ms', 0),
      s.get('forecast_cycle_ms', 0), s.get('measured_over_forecast', 0), s['failed'],
      t.get('measured_from_cycle', 1), json.dumps(t.get('text', ''))))"
}

status=0
printf '%6s %5s %6s  %9s %9s %7s %6s %5s  %9s %7s  %s\n' baud scan jitter measured forecast ratio failed from \
    "told ms" "l / t" "learned"
for baud in $bauds; do
    for scan in $scans; do
        s="${scan%%:*}" j="${scan##*:}"
        read -r _ lm lf lr lfail lfrom ltext <<<"$(run "$baud" "--scan-ms $s --scan-jitter $j")"
        read -r _ tm _ _ _ _ _ <<<"$(run "$baud" "--scan-ms $s --scan-jitter $j" --turnaround 0 --scan-ms "$s" \
            --scan-jitter "$j")"
        tol="$([ "$j" -gt 0 ] && echo 0.05 || echo 0.03)"
        over="$(python3 -c "print('%.3f' % ($lm / $tm))")"
        mark="$(python3 -c "print('' if abs($lr - 1) <= $tol and $lfail == 0 and $over <= 1.02 else '  outside the target')")"
        [ -z "$mark" ] || status=1
        printf '%6s %5s %6s  %9.1f %9.1f %7.3f %6s %5s  %9.1f %7s  %s%s\n' "$baud" "$s" "$j" "$lm" "$lf" "$lr" \
            "$lfail" "$lfrom" "$tm" "$over" "$ltext" "$mark"
    done
done

echo
echo "flaky line ($faults), 10 ms scan: wall time per cycle"
printf '%6s  %9s %7s  %9s %7s  %7s\n' baud learned failed told failed "l / t"
for baud in $bauds; do
    read -r lw _ _ _ lfail _ _ <<<"$(run "$baud" "--scan-ms 10 $faults")"
    read -r tw _ _ _ tfail _ _ <<<"$(run "$baud" "--scan-ms 10 $faults" --turnaround 0 --scan-ms 10 --scan-jitter 0)"
    over="$(python3 -c "print('%.3f' % ($lw / $tw))")"
    mark="$(python3 -c "print('' if $over <= 1.15 else '  outside the target')")"
    [ -z "$mark" ] || status=1
    printf '%6s  %9.1f %7s  %9.1f %7s  %7s%s\n' "$baud" "$lw" "$lfail" "$tw" "$tfail" "$over" "$mark"
done
exit "$status"
