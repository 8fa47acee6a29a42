#!/usr/bin/env bash
# Sets everything up, builds and packages Zarnivo.fmu, and simulates the default experiment in
# model exchange with zarnivo-sim, writing a CSV and a plot.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$jobs"
out="$root/out"
mkdir -p "$out"
"$root/build/zarnivo-sim" "$root/build/Zarnivo.fmu" --mode me \
  --csv "$out/zarnivo.csv" --plot "$out/zarnivo.png"
echo "Results: $out/zarnivo.csv and $out/zarnivo.png"
