// Plots of zarnivo-sim (its CSV is written by writeCsv of experiment/csv.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/simulation.h"
#include "experiment/csv.h"

namespace zarnivo::sim::cli {

// The plot's file format, from the extension of its name: .png, .svg or .pdf; throws UsageError
// (experiment/command_options.h) for any other.
enum class PlotFormat { Png, Svg, Pdf };
PlotFormat plotFormat(const std::string& path);

struct PlotLabels {
  std::string title;               // the unit and the run's settings
  std::vector<std::string> units;  // per recorded variable; empty when it has none
};

// Plots the CSV at csvPath (as written by writeCsv) with gnuplot into plotPath, in the format its
// extension names: one panel per variable (its name and unit on the y axis) while that stays
// legible, otherwise all curves in one panel with the legend beside the data. The script goes to
// scriptPath; gnuplot runs from PATH without a shell.
void plotCsv(const Trajectory& trajectory, const std::string& csvPath, const std::string& plotPath,
             const PlotLabels& labels, const std::string& scriptPath);

}  // namespace zarnivo::sim::cli
