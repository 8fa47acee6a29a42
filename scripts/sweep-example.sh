#!/usr/bin/env bash
# The README's worked example: a 2-D sweep of the source amplitude V.V and the resistance R.R
# with zarnivo-sweep, and a heat map of the peak inductor current max |L.i| over it (gnuplot).
# Writes out/sweep-cases.csv, out/sweep-summary.csv and out/sweep-peak.png. Needs build/ (run-main.sh).
# BUILD and OUT name other build and output directories.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
out=${OUT:-$root/out}
for needed in "$build/zarnivo-sweep" "$build/Zarnivo.fmu"; do
  if [[ ! -e $needed ]]; then
    echo "sweep-example: $needed is not built yet: run ./scripts/run-main.sh first (or set BUILD)" >&2
    exit 2
  fi
done
mkdir -p "$out"

# 9 amplitudes x 11 resistances = 99 cases.
{
  echo "V.V,R.R"
  for v in 10 15 20 25 30 35 40 45 50; do
    for r in 5 7.5 10 12.5 15 17.5 20 22.5 25 27.5 30; do echo "$v,$r"; done
  done
} > "$out/sweep-cases.csv"

"$build/zarnivo-sweep" "$build/Zarnivo.fmu" --cases "$out/sweep-cases.csv" --record L.i \
  --out "$out/sweep-summary.csv"

# V.V, R.R and max(|min(L.i)|, |max(L.i)|) per case; a failed case leaves a gap (NaN).
awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  {
    v = $col["V.V"]; r = $col["R.R"]; lo = $col["min(L.i)"]; hi = $col["max(L.i)"]
    if ($col["status"] != "ok" || lo == "") { print v, r, "NaN"; next }
    lo = lo < 0 ? -lo : lo; hi = hi < 0 ? -hi : hi
    print v, r, (lo > hi ? lo : hi)
  }' "$out/sweep-summary.csv" > "$out/sweep-peak.dat"

gnuplot <<GP
set terminal pngcairo noenhanced size 900,700
set output '$out/sweep-peak.png'
set title 'peak |L.i| over V.V and R.R, 0 to 1 ms (white: the case failed)'
set xlabel 'V.V [V]'
set ylabel 'R.R [Ohm]'
set palette rgbformulae 33,13,10
set cblabel 'peak |L.i| [A]'
set datafile missing 'NaN'
set xrange [7.5:52.5]
set yrange [3.75:31.25]
plot '$out/sweep-peak.dat' using 1:2:(2.5):(1.25):3 with boxxyerror fillstyle solid noborder lc palette notitle
GP
echo "plot written to $out/sweep-peak.png"
