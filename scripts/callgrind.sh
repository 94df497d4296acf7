#!/usr/bin/env bash
# Instruction counts under callgrind, the repeatable figure where wall time
# on a shared machine drifts: per round of the host loop (ComCommunication +
# DataCom, and AddListWriteVar for the write kinds) and per ReCreatReadVarList
# call for 100 to 100,000 variables.
#
# Usage: scripts/callgrind.sh [--rounds N] [--annotate]
#   --rounds N   rounds counted per kind (default 1000)
#   --annotate   also list the costliest functions of each round kind and of
#                planning 10,000 variables
# Builds the benchmark programs in build-bench (or $FX_BENCH_BUILD_DIR) when
# they are missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=1000
annotate=0
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --annotate) annotate=1; shift ;;
    *) echo "usage: $0 [--rounds N] [--annotate]" >&2; exit 2 ;;
  esac
done

bin=$build/bin/fx_round_count
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$build" -DFX_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release \
    -DFX_BUILD_TESTS=OFF -DFX_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$build" -j8 --target fx_round_count >/dev/null
fi
command -v valgrind >/dev/null || "$root/scripts/deps.sh" valgrind

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$bin" --rounds "$rounds" \
  >"$out/stdout" 2>"$out/valgrind.log" || { cat "$out/valgrind.log" >&2; exit 1; }

# One dump per client request, in the order taken; each names its kind. The
# zeroing and the dump request add 12 instructions to every dump.
dumps=$(for f in "$out"/cg.*.*; do echo "${f##*.} $f"; done | sort -n | cut -d' ' -f2-)
kind_of() { sed -n 's/^desc: Trigger: Client Request: //p' "$1"; }
total_of() { sed -n 's/^summary: //p' "$1"; }
# Inclusive instructions of the register-type lookup by name.
lookup_of() {
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$1" 2>/dev/null |
    grep -m1 'fx::FindRegisterType' | sed -E 's/^ *([0-9,]+).*/\1/; s/,//g'
}

echo "Instructions per round (callgrind, $rounds rounds per kind, Release build):"
printf '%-12s %8s %14s %26s\n' round frames instructions "of which type lookup"
for dump in $dumps; do
  kind=$(kind_of "$dump")
  case $kind in plan_*|'') continue ;; esac
  frames=$(sed -n "s/^$kind: rounds [0-9]* frames\/round \([0-9]*\).*/\1/p" "$out/stdout")
  awk -v k="$kind" -v s="$(total_of "$dump")" -v l="$(lookup_of "$dump")" -v r="$rounds" -v f="$frames" \
    'BEGIN { i = (s - 12) / r; printf "%-12s %8s %14.1f %17.1f (%4.1f %%)\n", k, f, i, l / r, 100 * l / r / i }'
done

echo
echo "Instructions per ReCreatReadVarList call (variables of every type, maxUnits 32):"
printf '%-10s %8s %14s %10s %14s %26s\n' variables blocks instructions "per var" "per n*log2(n)" \
  "of which type lookup"
for dump in $dumps; do
  kind=$(kind_of "$dump")
  case $kind in plan_*) ;; *) continue ;; esac
  n=${kind#plan_}
  blocks=$(sed -n "s/^$kind: blocks //p" "$out/stdout")
  awk -v n="$n" -v b="$blocks" -v s="$(total_of "$dump")" -v l="$(lookup_of "$dump")" \
    'BEGIN { i = s - 12; printf "%-10d %8d %14d %10.1f %14.1f %17d (%4.1f %%)\n",
             n, b, i, i / n, i / (n * log(n) / log(2)), l, 100 * l / i }'
done

echo
echo "Allocations per round (counting allocator, same run):"
grep -E '^[A-Za-z_0-9]+: rounds|^  alloc' "$out/stdout" |
  sed -E 's/^([A-Za-z_0-9]+): rounds [0-9]+ frames\/round [0-9]+ /\1: /'

if ((annotate)); then
  for dump in $dumps; do
    kind=$(kind_of "$dump")
    case $kind in
      plan_10000) what="one call" ;;
      plan_*|'') continue ;;
      *) what="$rounds rounds" ;;
    esac
    echo
    echo "== $kind: the costliest functions over $what (self)"
    # Unnamed addresses lie inside Qt or the C library; the frames above the
    # counted loop carry all of it and are left out.
    callgrind_annotate --threshold=100 --auto=no "$dump" 2>/dev/null |
      sed -n '/file:function/,$p' | grep -E '^ *[0-9,]+ \(' |
      grep -v -E '\(100\.0%\)' | head -14 |
      sed -E 's/\.\/[^ ]*\///; s/ \[[^]]*\]$//' | cut -c1-120
  done
fi
