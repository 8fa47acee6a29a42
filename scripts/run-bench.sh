#!/usr/bin/env bash
# Builds the benchmark suite optimised (build-bench/, Release) and runs it: one table on standard output,
# the build log and the machine description on standard error. Arguments are passed on to
# zarnivo-bench (for example --benchmark_filter=Derivatives, or --verify). JOBS sets the build's parallelism.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$root/build-bench" -j"$jobs" --target zarnivo-bench >&2
echo "cores: $(nproc 2>/dev/null || echo '?')" >&2
exec "$root/build-bench/zarnivo-bench" "$@"
