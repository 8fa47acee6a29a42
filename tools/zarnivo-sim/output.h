// Plots of zarnivo-sim (its CSV is written by writeCsv of experiment/csv.h).
#pragma once

#include <stdexcept>
#include <string>

#include "driver/simulation.h"
#include "experiment/csv.h"

namespace zarnivo::sim::cli {

// Plots the CSV at csvPath (as written by writeCsv) into a PNG with gnuplot; the script goes to
// scriptPath. gnuplot runs from PATH without a shell.
void plotCsv(const Trajectory& trajectory, const std::string& csvPath, const std::string& pngPath,
             const std::string& scriptPath);

}  // namespace zarnivo::sim::cli
