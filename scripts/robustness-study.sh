#!/usr/bin/env bash
# Robustness study off the default path: 1,000 cases (start currents, single and joint parameter
# scalings by factors in [0.5, 2], source frequency and amplitude over a decade) simulated with
# zarnivo-sweep in model exchange and co-simulation at tolerances 1e-8, 1e-10 and 1e-12; prints a
# table per kind and tolerance and the agreement between kinds and tolerances, and fails when a
# case failed or disagreed. Needs build/ (run-main.sh). COUNT and SEED change the study.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
out=${OUT:-$root/out/robustness}
if [[ ! -x "$build/zarnivo-sweep" || ! -f "$build/Zarnivo.fmu" ]]; then
  echo "robustness-study.sh: $build/zarnivo-sweep or $build/Zarnivo.fmu is missing; run ./scripts/run-main.sh first" >&2
  exit 1
fi
mkdir -p "$out"
/usr/bin/python3 "$root/scripts/robustness_study.py" cases "$out/cases.csv" --count "${COUNT:-1000}" --seed "${SEED:-17}"
# The unit's own messages go to unit-MODE-TOL.log; at 1e-10 the trajectories are kept, so that
# model exchange and co-simulation are compared at the same instants (the communication points).
for mode in me cs; do
  for tol in 1e-08 1e-10 1e-12; do
    keep=()
    if [[ $tol == 1e-10 ]]; then
      rm -rf "$out/trajectories-$mode"
      keep=(--trajectories "$out/trajectories-$mode")
    fi
    "$build/zarnivo-sweep" "$build/Zarnivo.fmu" --cases "$out/cases.csv" --mode "$mode" --tolerance "$tol" \
      --record L.i --quiet "${keep[@]}" --out "$out/summary-$mode-$tol.csv" >"$out/unit-$mode-$tol.log"
  done
done
/usr/bin/python3 "$root/scripts/robustness_study.py" report "$out"
