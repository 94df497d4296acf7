#!/usr/bin/env bash
# fxhost's own cost per poll frame against fxsim paced at the line rate, on
# the mixed sample screen:
#   115200 baud: CPU per frame over the frame's wire time (target below
#                1/100), of it the user-space CPU per frame, and voluntary
#                context switches per frame (target at most 4);
#   9600 baud:   wake-ups a second, voluntary and involuntary context
#                switches over the run;
#   allocations: heap allocations per exchange of the communication loop in
#                the steady state (target 0), at 115200.
# CPU is the sum over fxhost's threads of /proc/PID/task/*/schedstat (time on
# a CPU, ns), switches the sum of voluntary_ctxt_switches and
# nonvoluntary_ctxt_switches in /proc/PID/task/*/status; both are sampled
# every 20 ms while fxhost runs and the last sample is kept. User and system
# CPU are utime and stime of /proc/PID/stat (the whole process, threads that
# ended included), in clock ticks (getconf CLK_TCK) turned into µs. The
# kernel splits a task's time into the two by the mode it finds the task in
# at each scheduler tick, so a 10 s run at 115200, in user space for some
# 100 ms, is sampled a few dozen times: one run's user CPU is good to some
# ±20 %, the median of several (RUNS) better. Frames, bytes and seconds come
# from fxhost's JSON summary; the wire time of a frame is its characters
# (sent and received) x 10 bits / baud (7E1).
#
# Each run is followed by one with --record (a capture of every frame to a
# file in the work folder), so that both see the machine alike, and the last
# lines give what recording adds:
# CPU per frame and wake-ups a second, the medians of the runs, in percent.
#
# User-space work per frame is also counted where ticks do not blur it:
# instructions under callgrind (all threads), the difference of a run of
# INSTR_CYCLES cycles at 115200 and one of twice as many over the frames
# between them, so that loading, planning and the dry run drop out. Slowed
# down that much, fxhost finds each reply whole when it reads: a little
# less looping than at full speed.
#
# Allocations are counted in one more run of ALLOC_CYCLES cycles at 115200,
# with the counting allocator preloaded (bench/alloc_preload.cpp, built in
# the benchmark build folder): it counts, on the thread that calls
# ComCommunication, from each such call to the next, so that every exchange
# is one window: the request asked for, the line, DataCom and fxhost's
# accounting, the driver's calls included. Where a window reaches the end
# of a cycle (fxhost reads the image, GetRegisterData, for its report), what
# follows DataCom's return is the cycle's output, counted apart per cycle
# end; the accounting of that exchange goes with it (fxhost_alloc_test
# counts the accounting alone). Counts are deterministic; the first
# ALLOC_SKIP_EXCHANGES exchanges are warm-up: the first cycles learn the
# timing and plan the poll list again, and every buffer of the loop grows to
# its size.
#
# Usage: scripts/host_cpu_bench.sh
#   FX_BUILD_DIR  build folder (default build); fxhost and fxsim are built
#                 there unless FXHOST and FXSIM name other binaries
#   FXHOST FXSIM  the binaries to measure; FXLIB the driver library that
#                 FXHOST loads (passed as --lib)
#   RUNS          runs per measurement (default 3); SECONDS_PER_RUN (10)
#   INSTR_CYCLES  cycles of the shorter callgrind run (default 150; 0 skips
#                 them, as does a machine without valgrind)
#   ALLOC_CYCLES  cycles of the allocation run (default 600; 0 skips it),
#                 ALLOC_SKIP_EXCHANGES its warm-up (default 2100)
#   FX_BENCH_BUILD_DIR  where the counting allocator is built (build-bench);
#                 FXALLOC_PRELOAD names a built one instead
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FX_BUILD_DIR:-build}"
runs="${RUNS:-3}"
seconds="${SECONDS_PER_RUN:-10}"
instr_cycles="${INSTR_CYCLES:-150}"
command -v valgrind >/dev/null || instr_cycles=0
alloc_cycles="${ALLOC_CYCLES:-600}"
alloc_skip="${ALLOC_SKIP_EXCHANGES:-2100}"
ticks="$(getconf CLK_TCK)"
if [ -z "${FXHOST:-}" ] || [ -z "${FXSIM:-}" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j2 --target fxhost fxsim >/dev/null
fi
fxhost="${FXHOST:-$build/bin/fxhost}"
fxsim="${FXSIM:-$build/bin/fxsim}"
lib=()
[ -n "${FXLIB:-}" ] && lib=(--lib "$FXLIB")
preload="${FXALLOC_PRELOAD:-}"
if [ "$alloc_cycles" -gt 0 ] && [ -z "$preload" ]; then
    bench_build="${FX_BENCH_BUILD_DIR:-build-bench}"
    [ -f "$bench_build/CMakeCache.txt" ] || cmake -S . -B "$bench_build" -DFX_BUILD_BENCHMARKS=ON \
        -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$bench_build" -j2 --target fxbench_alloc_preload >/dev/null
    preload="$bench_build/lib/libfxbench_alloc_preload.so"
fi

work="$(mktemp -d)"
sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    sim_pid=
}
trap 'stop_sim; rm -rf "$work"' EXIT

# CPU ns, voluntary and involuntary switches of PID, summed over its threads,
# and the process's utime and stime in clock ticks.
sample() {
    local cpu=0 vol=0 invol=0 t ns v n times
    # The command name, in parentheses, may hold spaces: count from after it.
    times="$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | awk '{print $12, $13}')"
    [ -n "$times" ] || return 1
    for t in /proc/"$1"/task/*; do
        read -r ns _ 2>/dev/null <"$t/schedstat" || continue
        v="$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)" || continue
        n="$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)" || continue
        [ -n "$v" ] && [ -n "$n" ] || continue
        cpu=$((cpu + ns)) vol=$((vol + v)) invol=$((invol + n))
    done
    echo "$cpu $vol $invol $times"
}

# One run at BAUD, with fxhost's further options: prints "cpu_ns voluntary
# involuntary utime stime frames bytes seconds".
run() {
    local baud="$1" link="$work/plc" last="0 0 0 0 0" now
    shift
    "$fxsim" --link "$link" --baud "$baud" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
    "$fxhost" "${lib[@]}" --port "$link" --baud "$baud" --turnaround 0 --json --no-stdin \
        --vars-file samples/screen_mixed.txt --duration "$seconds" "$@" >"$work/host.out" 2>"$work/host.err" &
    local host_pid=$!
    while kill -0 "$host_pid" 2>/dev/null; do
        # A sample of an exiting process can miss its threads: keep the last whole one.
        if now="$(sample "$host_pid")" && [ "${now%% *}" -ge "${last%% *}" ]; then
            last="$now"
        fi
        sleep 0.02
    done
    wait "$host_pid" || { echo "fxhost failed:" >&2; cat "$work/host.err" >&2; exit 1; }
    stop_sim
    tail -n 1 "$work/host.out" | python3 -c '
import json, sys
s = json.load(sys.stdin)["summary"]
print(sys.argv[1], s["frames"], s["bytes_sent"] + s["bytes_received"], s["seconds"])' "$last"
}

echo "fxhost: $fxhost${FXLIB:+ (library $FXLIB)}; $runs run(s) of $seconds s each, without and with --record"
record=(--record "$work/line.pcap")
# Each run at BAUD without and then with --record, its line of figures
# handed to the Python program REPORT with the run's name (plain/1, record/1,
# plain/2, ...) as its argument.
runs_at() {
    local baud="$1" report="$2" i mode extra
    for i in $(seq "$runs"); do
        for mode in plain record; do
            extra=()
            [ "$mode" = record ] && extra=("${record[@]}")
            run "$baud" "${extra[@]}" | python3 -c "$report" "$mode/$i"
        done
    done
}

printf '%-14s %8s %10s %12s %12s %10s %12s %11s %10s\n' run frames "CPU us/fr" "wire us/fr" "CPU/wire" "vol/fr" \
    "invol/fr" "user us/fr" "sys us/fr"
runs_at 115200 '
import sys
cpu, vol, invol, utime, stime, frames, chars, secs = map(float, sys.stdin.read().split())
wire = chars * 10 / 115200 * 1e9 / frames
tick_us = 1e6 / '"$ticks"'
print("%-14s %8d %10.1f %12.1f %12.5f %10.2f %12.2f %11.1f %10.1f" % (
    "115200/" + sys.argv[1], frames, cpu / frames / 1e3, wire / 1e3, cpu / frames / wire, vol / frames, invol / frames,
    utime * tick_us / frames, stime * tick_us / frames))' |
    tee "$work/fast.txt"
printf '%-14s %8s %10s %12s %12s\n' run seconds voluntary involuntary "wake-ups/s"
runs_at 9600 '
import sys
cpu, vol, invol, utime, stime, frames, chars, secs = map(float, sys.stdin.read().split())
print("%-14s %8.2f %10d %12d %12.1f" % ("9600/" + sys.argv[1], secs, vol, invol, (vol + invol) / secs))' |
    tee "$work/slow.txt"
python3 - "$work/fast.txt" "$work/slow.txt" <<'PY'
import statistics, sys
# Medians: on a shared machine one run in a few is slowed by others.
def median(path, column, mode):
    return statistics.median(float(l.split()[column]) for l in open(path) if l.split()[0].split("/")[1] == mode)
for what, path, column in (("CPU per frame at 115200", sys.argv[1], 2), ("user CPU per frame at 115200", sys.argv[1], 7),
                           ("switches per frame at 115200", sys.argv[1], 5), ("wake-ups a second at 9600", sys.argv[2], 4)):
    plain, rec = median(path, column, "plain"), median(path, column, "record")
    if plain > 0:
        print("--record adds %+.1f %% %s (%.2f without, %.2f with)" % (100 * (rec - plain) / plain, what, plain, rec))
    else:
        print("%s: %.2f without --record, %.2f with" % (what, plain, rec))
PY

# Instructions and frames of a run of CYCLES cycles under callgrind.
counted() {
    "$fxsim" --link "$work/plc" --baud 115200 >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.05; done
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$fxhost" "${lib[@]}" --port "$work/plc" \
        --baud 115200 --turnaround 0 --json --no-stdin --vars-file samples/screen_mixed.txt --cycles "$1" \
        >"$work/host.out" 2>"$work/host.err" || { echo "fxhost failed under callgrind:" >&2; cat "$work/host.err" >&2; exit 1; }
    stop_sim
    echo "$(sed -n 's/^summary: //p' "$work/cg.out") $(tail -n 1 "$work/host.out" |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["summary"]["frames"])')"
}
if [ "$instr_cycles" -gt 0 ]; then
    python3 - "$(counted "$instr_cycles")" "$(counted $((2 * instr_cycles)))" <<'PY'
import sys
(i1, f1), (i2, f2) = (map(int, a.split()) for a in sys.argv[1:3])
print("user-space instructions per frame at 115200 (callgrind, frames %d to %d): %.0f" % (f1 + 1, f2, (i2 - i1) / (f2 - f1)))
PY
fi

[ "$alloc_cycles" -gt 0 ] || exit 0
# The allocation run: deterministic counts, so one run.
"$fxsim" --link "$work/plc" --baud 115200 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.05; done
FXALLOC_REPORT="$work/alloc.txt" FXALLOC_SKIP_EXCHANGES="$alloc_skip" LD_PRELOAD="$(realpath "$preload")" \
    "$fxhost" "${lib[@]}" --port "$work/plc" --baud 115200 --turnaround 0 --json --no-stdin \
    --vars-file samples/screen_mixed.txt --cycles "$alloc_cycles" >"$work/host.out" 2>"$work/host.err" ||
    { echo "fxhost failed under the counting allocator:" >&2; cat "$work/host.err" >&2; exit 1; }
stop_sim
[ -s "$work/alloc.txt" ] || { echo "the counting allocator wrote no counts" >&2; exit 1; }
python3 - "$work/alloc.txt" <<'PY'
import sys
words = open(sys.argv[1]).read().split()
c = {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}
if not c["counting"]:
    sys.exit("the counting allocator does not see Qt's allocations")
if c["exchanges"] == 0:
    sys.exit("no exchange after the %d of the warm-up" % c["skipped"])
n = c["exchanges"]
print("allocations per exchange at 115200, exchanges %d to %d of %d cycles: %.3f (%.3f of them in the driver's "
      "ComCommunication and DataCom), %.1f bytes; at most %d in one exchange, %d exchanges with any" % (
          c["skipped"] + 1, c["answered"], c["cycles"], c["allocations"] / n, c["driver"] / n, c["bytes"] / n,
          c["most"], c["with_any"]))
if c["cycle_ends"]:
    print("the cycle's output on the communication thread: %.1f allocations per cycle end" % (
        c["cycle_end_allocations"] / c["cycle_ends"]))
PY
