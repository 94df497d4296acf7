#!/usr/bin/env bash
# Sanitizer runs of the test suite.
#   asan   whole suite, AddressSanitizer + UndefinedBehaviorSanitizer   (build-asan)
#   tsan   the tests labelled "concurrency", ThreadSanitizer              (build-tsan)
#   plant  proves the TSan run sees races: a scratch build with a planted
#          unlocked image read must be reported                            (temporary folder)
# Usage: scripts/sanitize.sh [asan|tsan|plant]...   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs="$(nproc)"
steps=("$@")
((${#steps[@]})) || steps=(asan tsan plant)

# Every report is fatal. Qt itself is not instrumented; no suppressions are
# needed: the lock guard tells TSan about each QMutex acquire and release.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure() {  # folder, then extra cmake arguments
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

for step in "${steps[@]}"; do
  case "$step" in
  asan)
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite (build-asan)"
    configure build-asan -DFX_SANITIZE=address,undefined
    cmake --build build-asan -j"$jobs"
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
    ;;
  tsan)
    echo "== ThreadSanitizer: tests labelled concurrency (build-tsan)"
    configure build-tsan -DFX_SANITIZE=thread
    cmake --build build-tsan -j"$jobs"
    ctest --test-dir build-tsan -L concurrency --output-on-failure
    ;;
  plant)
    echo "== ThreadSanitizer must report a planted race (scratch build)"
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    configure "$scratch" -DFX_SANITIZE=thread -DFX_BUILD_TOOLS=OFF -DCMAKE_CXX_FLAGS=-DFX_PLANT_RACE
    cmake --build "$scratch" -j"$jobs" --target fx_concurrency_stress >/dev/null
    log="$scratch/planted.log"
    if TSAN_OPTIONS="halt_on_error=0" "$scratch/tests/stress/fx_concurrency_stress" >"$log" 2>&1; then
      echo "FAILED: the planted race went unreported" >&2
      exit 1
    fi
    # The planted read sits in the screen thread itself; nothing else there
    # touches the image without its mutex.
    if ! grep -q "#0 ScreenThread" "$log" || ! grep -q "WARNING: ThreadSanitizer: data race" "$log"; then
      echo "FAILED: the run failed, but not with a report of the planted race:" >&2
      tail -40 "$log" >&2
      exit 1
    fi
    grep "^SUMMARY: ThreadSanitizer" "$log" | sort | uniq -c
    echo "planted race reported ($(grep -c 'WARNING: ThreadSanitizer' "$log") reports)"
    rm -rf "$scratch"
    trap - EXIT
    ;;
  *)
    echo "usage: $0 [asan|tsan|plant]..." >&2
    exit 2
    ;;
  esac
done
