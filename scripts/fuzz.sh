#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each one,
# starting from its committed seed corpus.
#   --ci    (default) about 60 s per target
#   --long  10 million executions per target, spread over the cores
# Prints the executions and the crashes of each target; exits 1 when any
# target crashed (the inputs are kept in build-fuzz/artifacts/<target>/).
# Usage: scripts/fuzz.sh [--ci|--long] [target...]   targets: replies address hostcalls planning sync
# FX_FUZZ_BUILD: the build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=ci
targets=()
for arg in "$@"; do
  case "$arg" in
  --ci) mode=ci ;;
  --long) mode=long ;;
  replies | address | hostcalls | planning | sync) targets+=("$arg") ;;
  *)
    echo "usage: $0 [--ci|--long] [replies|address|hostcalls|planning|sync]..." >&2
    exit 2
    ;;
  esac
done
((${#targets[@]})) || targets=(replies address hostcalls planning sync)

scripts/deps.sh clang-14 libclang-rt-14-dev
root="$(pwd)"
build="$root/${FX_FUZZ_BUILD:-build-fuzz}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DFX_SANITIZE=address,undefined -DFX_BUILD_FUZZERS=ON -DFX_BUILD_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fx_fuzz_}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cores="$(nproc)"
failed=0
summary=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  logs="$build/logs/$t"
  rm -rf "$logs"
  mkdir -p "$work" "$artifacts" "$logs"
  common=(-timeout=25 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$artifacts/")
  echo "== $t ($mode)"
  if [ "$mode" = ci ]; then
    (cd "$logs" && "$build/fuzz/fx_fuzz_$t" "${common[@]}" -max_total_time=60 \
      "$work" "$root/fuzz/corpus/$t" >fuzz-0.log 2>&1) || true
  else
    jobs=$((cores < 8 ? cores : 8))
    runs=$(((10000000 + jobs - 1) / jobs))
    (cd "$logs" && "$build/fuzz/fx_fuzz_$t" "${common[@]}" -runs="$runs" -jobs="$jobs" -workers="$jobs" \
      "$work" "$root/fuzz/corpus/$t" >driver.log 2>&1) || true
  fi
  execs=$(cat "$logs"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' || true)
  crashes=$( (grep -l -E "ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer)|runtime error|invariant failed" \
    "$logs"/fuzz-*.log 2>/dev/null || true) | wc -l)
  inputs=$(find "$artifacts" -type f | wc -l)
  corpus=$(find "$work" -type f | wc -l)
  line=$(printf "%-10s executions %10s  crashes %s  crash inputs %s  corpus %s" "$t" "$execs" "$crashes" "$inputs" "$corpus")
  echo "$line"
  summary+=("$line")
  if ((crashes > 0 || inputs > 0)); then
    failed=1
    grep -h -E -A3 "ERROR:|runtime error|invariant failed" "$logs"/fuzz-*.log | head -20 || true
  fi
done
echo "== fuzz summary ($mode)"
printf "%s\n" "${summary[@]}"
exit "$failed"
