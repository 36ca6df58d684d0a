#!/usr/bin/env bash
# Checking builds of the native tests: all of them under AddressSanitizer with
# UndefinedBehaviorSanitizer (build/asan), and the ones that run threads (the operations split
# over cores, the pipeline, the batch command) under ThreadSanitizer (build/tsan). Any report
# fails the script. `sanitize.sh build` only builds, `sanitize.sh run` only runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
mode=${1:-all}

if [ "$mode" != run ]; then
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Release "-DTARNUTIL_SANITIZE=address;undefined" >/dev/null
  cmake --build build/asan -j "$jobs"
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Release -DTARNUTIL_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs"
fi
[ "$mode" = build ] && exit 0

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: native tests"
ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/bin/tarnutils_tests --gtest_brief=1

echo "== ThreadSanitizer: tests that use threads"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build/tsan/bin/tarnutils_tests --gtest_brief=1 \
  --gtest_filter='ScaleImage*Thread*:Rotate*:Shift*:RunPipeline*:ParallelRows*:RunOnHelperThreads*:CliTest*:BatchTest*'
