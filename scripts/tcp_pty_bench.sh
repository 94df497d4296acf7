#!/usr/bin/env bash
# The poll cycle over TCP against the same over a pseudo-terminal: fxhost
# against fxsim paced at the baud rate with a program scan (fxsim --scan-ms,
# no --delay; fxhost told the same steady scan and --turnaround 0, so that
# nothing is learned and the two lines differ only in the transport), once with
# fxsim on a pseudo-terminal (--link) and once as a TCP server (--listen) on
# the loopback, the same screen, speed and cycle count. The two take turns,
# so that both see the machine alike. Each run's figure is fxhost's measured
# mean cycle (measured_cycle_ms of its JSON summary); the lines give, per
# screen and speed, the median of the runs and their spread (min-max) on
# each line, and the ratio of the medians, TCP over pty; the target is at
# most 1.02.
#
# Usage: scripts/tcp_pty_bench.sh   (build folder: build, or $FX_BUILD_DIR;
# TCP_PTY_SCREENS, default "bench/screens/pump_station.screen
# samples/screen_mixed.txt"; TCP_PTY_BAUDS, default "115200 9600";
# TCP_PTY_SCAN_MS, default 10; TCP_PTY_RUNS per line, default 5;
# PACE_SECONDS per run, default 3; TCP_PTY_LIMIT, default 1.02)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
screens="${TCP_PTY_SCREENS:-bench/screens/pump_station.screen samples/screen_mixed.txt}"
bauds="${TCP_PTY_BAUDS:-115200 9600}"
scan_ms="${TCP_PTY_SCAN_MS:-10}"
runs="${TCP_PTY_RUNS:-5}"
seconds="${PACE_SECONDS:-3}"
limit="${TCP_PTY_LIMIT:-1.02}"
# Two cores here: built before pace_common.sh, whose own build then has
# nothing left to do.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fxhost fxsim >/dev/null
source scripts/pace_common.sh

model="--scan-ms $scan_ms --scan-jitter 0 --turnaround 0"
sim_options="--delay 0 --scan-ms $scan_ms"

# tcp_run SCREEN BAUD: $cycles cycles against fxsim listening on a free
# loopback port; sets $measured.
tcp_run() {
    local screen=$1 baud=$2 address= opts=() sim=()
    read -r -a opts <<<"$model"
    read -r -a sim <<<"$sim_options"
    "$fxsim" --listen tcp:127.0.0.1:0 --baud "$baud" "${sim[@]}" >"$work/sim.out" 2>/dev/null &
    sim_pid=$!
    for _ in $(seq 100); do
        address="$(sed -n 's/^fxsim: listening on //p' "$work/sim.out")"
        [ -n "$address" ] && break
        sleep 0.02
    done
    "$fxhost" --port "$address" --baud "$baud" "${opts[@]}" --vars-file "$screen" \
        --cycles "$cycles" --json --no-stdin >"$work/run"
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
    measured="$(field summary "$work/run" measured_cycle_ms)"
}

# summary "PTY RUNS" "TCP RUNS": each line's median and min-max, and the
# ratio of the medians.
summary() { python3 -c "
import statistics, sys
pty, tcp = ([float(x) for x in a.split()] for a in sys.argv[1:])
p, t = statistics.median(pty), statistics.median(tcp)
print(f'{p:.1f} {min(pty):.1f}-{max(pty):.1f} {t:.1f} {min(tcp):.1f}-{max(tcp):.1f} {t / p:.3f}')" "$1" "$2"; }

printf '%-24s %7s %6s %4s %10s %13s %10s %13s %7s\n' screen baud cycles runs "pty ms" "pty spread" "tcp ms" \
    "tcp spread" ratio
status=0
for screen in $screens; do
    for baud in $bauds; do
        pty=() tcp=()
        for _ in $(seq "$runs"); do
            pace_run "$screen" "$baud" "$model" "$sim_options"
            pty+=("$measured")
            tcp_run "$screen" "$baud"
            tcp+=("$measured")
        done
        read -r pty_median pty_spread tcp_median tcp_spread ratio <<<"$(summary "${pty[*]}" "${tcp[*]}")"
        mark="$(python3 -c "print('' if $ratio <= $limit else '  above $limit')")"
        [ -z "$mark" ] || status=1
        printf '%-24s %7s %6s %4s %10s %13s %10s %13s %7s%s\n' "$(basename "$screen")" "$baud" "$cycles" "$runs" \
            "$pty_median" "$pty_spread" "$tcp_median" "$tcp_spread" "$ratio" "$mark"
    done
done
exit "$status"
