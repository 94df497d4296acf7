#!/usr/bin/env bash
# Builds the benchmarks and the wire-efficiency report (Release, in
# build-bench or $FX_BENCH_BUILD_DIR), runs them and the instruction counts,
# and writes docs/performance.md and docs/wire_efficiency.png.
#
# Usage: scripts/bench.sh [--repetitions N]   (default 5)
# The raw results stay in <build>/bench-results.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FX_BENCH_BUILD_DIR:-$root/build-bench}
reps=5
while (($#)); do
  case $1 in
    --repetitions) reps=$2; shift 2 ;;
    *) echo "usage: $0 [--repetitions N]" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" libbenchmark-dev
# Optional: without valgrind there are no instruction counts; without
# matplotlib the plot is drawn by the report's own rasteriser.
"$root/scripts/deps.sh" valgrind || echo "valgrind could not be installed: no instruction counts"
"$root/scripts/deps.sh" python3-matplotlib || echo "python3-matplotlib could not be installed: built-in plotter"
# Debian's matplotlib belongs to the system interpreter, which a python3
# found earlier on PATH may not be.
py=python3
if [ -x /usr/bin/python3 ]; then py=/usr/bin/python3; fi

cmake -S "$root" -B "$build" -DFX_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release \
  -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j8 --target fx_bench fx_round_count fx_wire_report

results=$build/bench-results
mkdir -p "$results"
echo "== benchmarks ($reps repetitions)"
"$build/bin/fx_bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/fx_bench.json" --benchmark_out_format=json

if command -v valgrind >/dev/null; then
  echo "== instruction counts"
  FX_BENCH_BUILD_DIR=$build "$root/scripts/callgrind.sh" --annotate | tee "$results/callgrind.txt"
else
  rm -f "$results/callgrind.txt"
fi

echo "== wire efficiency"
screens=("$root"/bench/screens/*.screen)
"$build/bin/fx_wire_report" --md "$results/wire.md" --csv "$results/wire.csv" "${screens[@]}"
"$build/bin/fx_wire_report" --random-seeds 0 --md "$results/wire_rules.md" "$root"/bench/screens/rules/*.screen
for units in 8 16 64; do
  "$build/bin/fx_wire_report" --max-units "$units" --md "$results/wire_units_$units.md" "${screens[@]}"
done
"$py" "$root/bench/plot_wire.py" "$results/wire.csv" "$root/docs/wire_efficiency.png" --baud 9600 \
  --title "Poll cycle time at 9600 baud, 7E1, maxUnits 32: each plan against the least wire time"

"$py" "$root/bench/make_performance_md.py" --results "$results" --build "$build" \
  --out "$root/docs/performance.md"
echo "written: docs/performance.md, docs/wire_efficiency.png"
