#!/usr/bin/env bash
# The main job end to end: install what is missing, build, start the simulated
# controller on a pseudo-terminal, paced at 9600 7E1 with a 10 ms scan, and run the host runtime against it on a
# sample screen with every register type, for a bounded number of cycles with
# a few writes. Run from anywhere: ./scripts/demo.sh
#
# Environment: BUILD_DIR (default build), BUILD_TYPE (default RelWithDebInfo, as scripts/test.sh),
# DEMO_CYCLES (default 20), DEMO_INTERVAL_MS (default 250).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
cycles="${DEMO_CYCLES:-20}"
interval="${DEMO_INTERVAL_MS:-250}"

say() { printf 'demo: %s\n' "$*"; }

# ---- packages -------------------------------------------------------------------
"$repo/scripts/deps.sh"

# ---- build ----------------------------------------------------------------------
jobs="$(nproc 2>/dev/null || echo 2)"
say "building in $build ($build_type, -j$jobs)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DFX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target fxhost fxsim

fxsim="$build/bin/fxsim"
fxhost="$build/bin/fxhost"

# ---- the simulated controller ------------------------------------------------------
tmp="$(mktemp -d "${TMPDIR:-/tmp}/fxdemo.XXXXXX")"
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

link="$tmp/plc"
# Paced as a real line at 9600 7E1 (each character 10 bits) with a 10 ms
# program scan, so that the cycle times fxhost prints are a real line's.
"$fxsim" --scan --link "$link" --memory "$repo/samples/demo_memory.txt" \
  --baud 9600 --parity E --data-bits 7 --stop-bits 1 --scan-ms 10 \
  >"$tmp/fxsim.out" 2>"$tmp/fxsim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$link" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/fxsim.err" >&2; say "fxsim did not start"; exit 1; }
  sleep 0.05
done
[[ -e "$link" ]] || { say "fxsim made no pseudo-terminal"; exit 1; }
say "$(head -n1 "$tmp/fxsim.out") (linked as $link)"

# ---- the host runtime ---------------------------------------------------------------
say "fxhost on samples/screen_mixed.txt: $cycles cycles, a cycle every $interval ms, 5 writes"
status=0
# fxhost is told the controller's scan, for its time-outs, its plan and its
# forecast: each request is answered at the end of the scan it lands in. A
# cycle longer than --interval is followed by the next at once, locked to the
# scan; one after a pause starts at a random point of a scan.
"$fxhost" --port "$link" --vars-file "$repo/samples/screen_mixed.txt" --scan-ms 10 --turnaround 0 \
  --cycles "$cycles" --interval "$interval" --no-stdin \
  --write D100=1234 --write M3=1 --write D_bit101.2=1 --write 32CV201=-5 --write Y1=1 || status=$?

kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
[[ -s "$tmp/fxsim.err" ]] && say "$(tail -n1 "$tmp/fxsim.err")"
if ((status == 0)); then
  say "done"
else
  say "fxhost exited with $status"
fi
exit "$status"
