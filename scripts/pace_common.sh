# Shared by the pacing benchmarks: builds fxhost and fxsim, and runs one
# screen at one speed, fxhost against fxsim paced at the baud rate over a
# pseudo-terminal. Sourced, not run. Reads $build and $seconds; sets $fxhost,
# $fxsim and $work, and after pace_run: $forecast, $blocks, $cycles, $measured,
# $ratio and the run's JSON lines in $work/run.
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

# pace_run SCREEN BAUD "FXHOST MODEL OPTIONS" "FXSIM OPTIONS" ["COUNT MODEL"]:
# the forecast, then enough cycles for about $seconds seconds (at least
# $min_cycles, default three) by the forecast with the COUNT MODEL's options
# (default the model's: a run that learns the timing is counted by the true
# one). $run_forecast is the run's own forecast, of the timing it used.
pace_run() {
    local screen=$1 baud=$2 model=() sim=() count=()
    read -r -a model <<<"$3"
    read -r -a sim <<<"$4"
    read -r -a count <<<"${5:-$3}"
    "$fxhost" --forecast --json --baud "$baud" "${model[@]}" --vars-file "$screen" >"$work/forecast"
    forecast="$(field forecast "$work/forecast" cycle_ms)"
    blocks="$(field forecast "$work/forecast" blocks)"
    "$fxhost" --forecast --json --baud "$baud" "${count[@]}" --vars-file "$screen" >"$work/count"
    local counted
    counted="$(field forecast "$work/count" cycle_ms)"
    cycles="$(python3 -c "import math; print(max(${min_cycles:-3}, math.ceil($seconds * 1000 / $counted)))")"
    rm -f "$work/plc"
    "$fxsim" --link "$work/plc" --baud "$baud" "${sim[@]}" >/dev/null 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$work/plc" ] && break; sleep 0.02; done
    "$fxhost" --port "$work/plc" --baud "$baud" "${model[@]}" --vars-file "$screen" \
        --cycles "$cycles" --json --no-stdin >"$work/run"
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
    measured="$(field summary "$work/run" measured_cycle_ms)"
    run_forecast="$(field summary "$work/run" forecast_cycle_ms)"
    ratio="$(field summary "$work/run" measured_over_forecast)"
}
