#!/usr/bin/env bash
# Sets everything up, builds the unit, the tools and the tests twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test with CTest; then builds the
# unit once more with ThreadSanitizer and runs the tests that use instances on several threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZARNIVO_SANITIZE=ON
cmake --build "$root/build-asan" -j"$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs")

# ThreadSanitizer: only the unit, the black-box, runtime and base tests, and only the cases that run
# instances (or the process-wide runtime state) on several threads at once.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNIVO_TSAN=ON -DZARNIVO_BUILD_BENCH=OFF
cmake --build "$root/build-tsan" -j"$jobs" --target test_blackbox test_runtime test_base
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 \
  ctest --output-on-failure -j"$jobs" -R '^(ThreadBinding\.|Release\.TwoLive|Concurrency\.|Termination\.|ThreadKey\.)')
