#!/usr/bin/env bash
# A full backup and restore of D0..D7999 at the line's limit: fxhost against
# fxsim paced at the baud rate (7E1) and answering at the end of a steady
# program scan (no --delay), at 9600 and 115200 baud. fxhost is told the
# timing (--scan-ms S --scan-jitter 0 --turnaround 0); MEMORY_TOLD=0 leaves
# it to learn it. Each run's wall time, fxhost started to fxhost ended, is
# set against the least wire time of the same registers that
# scripts/least_wire_time.py works out from the frames' characters and the
# scan waits: "least" of the fewest frames, "fitted" its least over all
# frame sizes, as fxhost sizes its frames for the least forecast time. The
# ratio against each is shown. The restore goes into a fresh fxsim, whose
# memory must then equal the one backed up. Target: measured / least at most
# 1.05 (the fitted sizes are an ideal line's: on a pseudo-terminal a frame
# lands later than its characters say, and the size that fits a scan is
# smaller).
#
# Usage: scripts/memory_bench.sh   (build folder: build, or $FX_BUILD_DIR;
#   MEMORY_BAUDS, default "9600 115200"; MEMORY_SCAN_MS, default 10;
#   MEMORY_WORDS, D0 on, default 8000; MEMORY_TOLD, default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
bauds="${MEMORY_BAUDS:-9600 115200}"
scan_ms="${MEMORY_SCAN_MS:-10}"
words="${MEMORY_WORDS:-8000}"
told="${MEMORY_TOLD:-1}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fxhost fxsim >/dev/null
fxhost="$build/bin/fxhost"
fxsim="$build/bin/fxsim"

work="$(mktemp -d)"
sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    sim_pid=
}
trap 'stop_sim; rm -rf "$work"' EXIT

# start_sim BAUD DUMP [FXSIM OPTIONS...]: fxsim on $work/plc, its memory
# dumped into DUMP when it stops.
start_sim() {
    local baud=$1 dump=$2
    shift 2
    rm -f "$work/plc"
    "$fxsim" --link "$work/plc" --baud "$baud" --scan-ms "$scan_ms" --dump "$dump" "$@" >/dev/null 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 250); do [ -e "$work/plc" ] && break; sleep 0.02; done
    [ -e "$work/plc" ] || { echo "memory_bench: fxsim made no $work/plc:" >&2; cat "$work/sim.err" >&2; exit 1; }
}

# timed NAME FXHOST ARGUMENTS...: fxhost's wall time in µs; its output in
# $work/NAME.out, and a failed run ends the benchmark with it.
timed() {
    local name=$1 t0 t1 rc=0
    shift
    t0="$(date +%s%N)"
    "$fxhost" "$@" </dev/null >"$work/$name.out" 2>&1 || rc=$?
    t1="$(date +%s%N)"
    if [ "$rc" != 0 ]; then
        echo "memory_bench: fxhost $* ended with status $rc:" >&2
        cat "$work/$name.out" >&2
        exit 1
    fi
    echo $(((t1 - t0) / 1000))
}

# Every word a different value, none zero: a register the restore missed
# shows in the dump.
python3 -c "
for i in range($words):
    print('D%d=%d' % (i, (i * 40503 + 1) % 65535 + 1))" >"$work/memory"

# least TASK BAUD: "frames least_ms fitted_ms", the least wire time of the
# fewest frames and the least over all frame sizes.
least() { python3 scripts/least_wire_time.py --task "$1" --baud "$2" --scan-ms "$scan_ms" --words "$words" \
    --fit --json | python3 -c "
import json, sys
r = json.load(sys.stdin)
print(r['fewest']['frames'], r['fewest']['least_ms'], r['fitted']['least_ms'])"; }

timing=()
[ "$told" = 1 ] && timing=(--scan-ms "$scan_ms" --scan-jitter 0 --turnaround 0)
echo "D0..D$((words - 1)), ${scan_ms} ms scan, 7E1, timing $([ "$told" = 1 ] && echo told || echo learned)," \
    "on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %8s %7s %10s %10s %10s %7s %7s\n' baud task frames "least ms" "fitted ms" "measured" "/least" "/fitted"
status=0
for baud in $bauds; do
    start_sim "$baud" "$work/backed_up.dump" --memory "$work/memory"
    backup_us="$(timed backup --port "$work/plc" --baud "$baud" "${timing[@]}" --backup "$work/backup_$baud" "D0:$words")"
    stop_sim
    start_sim "$baud" "$work/restored.dump"
    restore_us="$(timed restore --port "$work/plc" --baud "$baud" "${timing[@]}" --restore "$work/backup_$baud" --yes)"
    stop_sim
    if ! cmp -s <(sort "$work/backed_up.dump" | grep -E '^D[0-9]+=') <(sort "$work/restored.dump" | grep -E '^D[0-9]+='); then
        echo "memory_bench: at $baud the restored memory differs from the one backed up" \
            "(fxsim dumps kept in $work: backed_up.dump, restored.dump)" >&2
        trap - EXIT
        exit 1
    fi
    for task in backup restore; do
        us="${task}_us"
        read -r frames fewest fitted <<<"$(least "$task" "$baud")"
        row="$(python3 -c "
m = ${!us} / 1000
r = m / $fewest
print('%6s %8s %7d %10.1f %10.1f %10.1f %7.3f %7.3f%s' % ('$baud', '$task', $frames, $fewest, $fitted, m,
      r, m / $fitted, '' if r <= 1.05 else '  outside the target'))")"
        [[ "$row" != *outside* ]] || status=1
        echo "$row"
    done
done
exit "$status"
