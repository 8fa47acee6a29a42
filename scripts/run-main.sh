#!/usr/bin/env bash
# Sets everything up, builds and packages Zarnivo.fmu, and simulates the default experiment in
# model exchange with zarnivo-sim, writing a CSV and a plot; the same through the FMI 3.0 archive
# Zarnivo-fmi3.fmu, when the build packages one.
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

# ---- FMI 3.0 archive ----------------------------------------------------------------------------
# build/Zarnivo-fmi3.fmu comes from the build above once the unit's FMI 3.0 front is there (should
# its packaging need a target of its own, build it here). Its default experiment must give the FMI
# 2.0 archive's CSV bit for bit.
fmi3="$root/build/Zarnivo-fmi3.fmu"
if [ -f "$fmi3" ]; then
  "$root/build/zarnivo-sim" "$fmi3" --mode me --csv "$out/zarnivo-fmi3.csv"
  if ! cmp -s "$out/zarnivo.csv" "$out/zarnivo-fmi3.csv"; then
    echo "run-main.sh: $out/zarnivo-fmi3.csv differs from $out/zarnivo.csv" >&2
    exit 1
  fi
  echo "FMI 3.0: $out/zarnivo-fmi3.csv, the same as $out/zarnivo.csv"
fi
