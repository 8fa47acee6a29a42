#!/usr/bin/env bash
# Runs zarnivo-sim in model exchange over a grid of tolerances and output intervals and prints one
# table row per run: tolerance, interval, outcome, integrator steps, events, discarded evaluations,
# wall time. Exit status 1 when a run failed.
#
#   scripts/sweep-model-exchange.sh [build-dir]     (default: build)
#
# TOLERANCES and INTERVALS (space-separated) replace the default grids.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sim=$build/zarnivo-sim
fmu=$build/Zarnivo.fmu
tolerances=${TOLERANCES:-"1e-4 1e-6 1e-8 1e-10 1e-12"}
intervals=${INTERVALS:-"1e-6 5e-7 2.5e-7 1e-7 1e-8"}

if [[ ! -x $sim || ! -f $fmu ]]; then
  echo "sweep-model-exchange: build $sim and $fmu first" >&2
  exit 2
fi

status=0
printf '%-9s %-9s %-7s %9s %7s %10s %9s\n' tolerance interval outcome steps events discarded wall_s
for tol in $tolerances; do
  for dt in $intervals; do
    out=$("$sim" "$fmu" --tolerance "$tol" --interval "$dt" 2>&1)
    rc=$?
    summary=$(grep -E '^zarnivo-sim: simulated' <<<"$out" | tail -1)
    steps=$(sed -nE 's/.* ([0-9]+) integrator steps.*/\1/p' <<<"$summary")
    events=$(sed -nE 's/.* ([0-9]+) events \(.*/\1/p' <<<"$summary")
    discarded=$(sed -nE 's/.* ([0-9]+) evaluations discarded by the unit.*/\1/p' <<<"$summary")
    wall=$(sed -nE 's/.* ([0-9.]+) s wall time.*/\1/p' <<<"$summary")
    if [[ $rc -eq 0 ]]; then
      outcome=ok
    else
      outcome=FAILED
      status=1
    fi
    printf '%-9s %-9s %-7s %9s %7s %10s %9s\n' "$tol" "$dt" "$outcome" "${steps:--}" "${events:--}" \
      "${discarded:-0}" "${wall:--}"
    if [[ $rc -ne 0 ]]; then grep -E 'error' <<<"$out" | tail -2 | sed 's/^/    /'; fi
  done
done
exit $status
