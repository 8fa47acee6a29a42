#!/usr/bin/env bash
# zarnivo-sim from the checkout, after ./scripts/run-main.sh.
set -euo pipefail
mkdir -p out

# The names to use: the parameters, with start value, unit and description.
build/zarnivo-sim build/Zarnivo.fmu --list parameters

# Model exchange, default experiment, the inductor current and the source voltage, as CSV and plot.
build/zarnivo-sim build/Zarnivo.fmu --record L.i,V.v --csv out/me.csv --plot out/me.png

# A larger source amplitude, with the unit's call trace (millions of lines) in a file of its own.
build/zarnivo-sim build/Zarnivo.fmu --set V.V=60 --stop 1e-4 --log logFmi2Call --log-file out/v60-calls.log \
  --csv out/v60.csv

# Co-simulation through fmi2DoStep with CVODE inside the unit: communication step 1 µs, a row every 10 µs.
build/zarnivo-sim build/Zarnivo.fmu --mode cs --step 1e-6 --interval 1e-5 --csv out/cs.csv --plot out/cs.svg
