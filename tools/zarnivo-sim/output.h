// Results of zarnivo-sim: CSV file and gnuplot PNG.
#pragma once

#include <stdexcept>
#include <string>

#include "driver/simulation.h"

namespace zarnivo::sim::cli {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header "time,NAME..." (names quoted when they hold a comma, quote or line break), one row per
// recorded row, numbers in their shortest exact form.
void writeCsv(const Trajectory& trajectory, const std::string& path);

// Plots the CSV at csvPath (as written by writeCsv) into a PNG with gnuplot; the script goes to
// scriptPath. gnuplot runs from PATH without a shell.
void plotCsv(const Trajectory& trajectory, const std::string& csvPath, const std::string& pngPath,
             const std::string& scriptPath);

}  // namespace zarnivo::sim::cli
