/*
 * Draws a recorded trajectory by writing a gnuplot script and running gnuplot on it as a child
 * process. plotFormat() chooses the output terminal from the file name, and names, titles and
 * paths pass through gnuplotString() before they enter the script. The data comes from a CSV that
 * must already be written, with time in its first column and the variables after it in trajectory
 * order. Each failure, from writing the script to a missing or empty plot, ends in an exception.
 */
#include "zarnivo-sim/output.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "experiment/command_options.h"

// Handed to posix_spawnp() so that gnuplot runs with this process's environment.
extern char** environ;

namespace zarnivo::sim::cli {

namespace {

// A text inside a single-quoted gnuplot string: quotes doubled, control characters dropped.
std::string gnuplotString(const std::string& text) {
  std::string out = "'";
  // "it's" becomes 'it''s', and a tab or line break becomes a blank. The cast keeps bytes from
  // 0x80 up, as in UTF-8 names, from counting as negative and being blanked.
  for (char c : text) {
    if (c == '\'') out += "''";
    else if (static_cast<unsigned char>(c) < 0x20) out += ' ';
    else out += c;
  }
  return out + "'";
}

}  // namespace

PlotFormat plotFormat(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Case does not matter, so "Result.PNG" is accepted. A file named just ".png" has no extension
  // by the rules of std::filesystem and is refused.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return PlotFormat::Png;
  if (extension == ".svg") return PlotFormat::Svg;
  if (extension == ".pdf") return PlotFormat::Pdf;
  throw UsageError("cannot plot to '" + path + "': the name must end in .png, .svg or .pdf (the format)");
}

void plotCsv(const Trajectory& trajectory, const std::string& csvPath, const std::string& plotPath,
             const PlotLabels& labels, const std::string& scriptPath) {
  const std::size_t n = trajectory.variables.size();
  if (n == 0) throw OutputError("nothing to plot: no variables are recorded");
  // One panel per variable while that stays legible, otherwise all curves in one panel.
  const bool panels = n <= 6;
  // One panel gives 320 pixels and six give 1420; from seven variables on the shared panel has a
  // fixed 700. The PDF terminal takes inches at 100 pixels each, so 1420 becomes 14.2 in.
  const int height = panels ? static_cast<int>(220 * n + 100) : 700;
  auto axisLabel = [&](std::size_t i) {
    // Tolerates a units list shorter than the variables. A variable "v" in "m/s" is labelled "v
    // [m/s]", one without a unit just "v".
    const std::string unit = i < labels.units.size() ? labels.units[i] : "";
    return trajectory.variables[i].name + (unit.empty() ? "" : " [" + unit + "]");
  };
  std::string script;
  switch (plotFormat(plotPath)) {
    case PlotFormat::Png:
      // gnuplot builds differ in their terminals, so the script itself asks at run time and falls
      // back to plain png. In all formats noenhanced keeps an underscore in a variable name from
      // being drawn as a subscript.
      script += "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n";
      script += "  set terminal pngcairo noenhanced size 1000," + std::to_string(height) + "\n";
      script += "} else {\n";
      script += "  set terminal png noenhanced size 1000," + std::to_string(height) + "\n";
      script += "}\n";
      break;
    case PlotFormat::Svg: script += "set terminal svg noenhanced size 1000," + std::to_string(height) + "\n"; break;
    case PlotFormat::Pdf:
      script += "set terminal pdfcairo noenhanced size 10in," + std::to_string(height / 100.0) + "in\n";
      break;
  }
  script += "set output " + gnuplotString(plotPath) + "\n";
  script += "set datafile separator ','\n";
  script += "set grid\n";
  // Headroom so that steps of discrete variables at their limits stay visible.
  script += "set offsets 0, 0, graph 0.05, graph 0.05\n";
  const std::string data = gnuplotString(csvPath);
  if (panels) {
    // The variable's name and unit label its y axis: no legend over the curve.
    script += "unset key\n";
    script += "set multiplot layout " + std::to_string(n) + ",1 title " + gnuplotString(labels.title) + "\n";
    for (std::size_t i = 0; i < n; ++i) {
      // The panels share the time axis, so only the bottom one is labelled.
      if (i + 1 == n) script += "set xlabel 'time [s]'\n";
      script += "set ylabel " + gnuplotString(axisLabel(i)) + "\n";
      // Skips the header row. Column 1 is the time and gnuplot counts from 1, so variable 0 is in
      // column 2.
      script += "plot " + data + " skip 1 using 1:" + std::to_string(i + 2) + " with lines notitle\n";
    }
    script += "unset multiplot\n";
  } else {
    script += "set title " + gnuplotString(labels.title) + "\n";
    script += "set key outside right top\n";
    script += "set xlabel 'time [s]'\nplot ";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) script += ", ";
      script += data + " skip 1 using 1:" + std::to_string(i + 2) + " with lines title " + gnuplotString(axisLabel(i));
    }
    script += "\n";
  }
  {
    std::ofstream out(scriptPath, std::ios::trunc);
    out << script;
    // Closed before the test because buffered text may fail to reach the disk only at this point,
    // and because gnuplot needs the complete script.
    out.close();
    if (!out) throw OutputError("cannot write the gnuplot script '" + scriptPath + "'");
  }

  // The argument array wants writable char pointers, so the program name lives in a string that
  // lasts until the child has been started.
  std::string program = "gnuplot";
  std::vector<char*> argv = {program.data(), const_cast<char*>(scriptPath.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  // posix_spawnp() returns the error number itself and does not report it through errno.
  if (spawned != 0)
    throw OutputError(std::string("cannot run gnuplot: ") +
                      (spawned == ENOENT ? "not found on PATH" : std::strerror(spawned)));
  int status = 0;
  // A signal arriving during the wait, such as an interrupt, ends waitpid() early without the
  // child having finished, so the wait is repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw OutputError(std::string("waiting for gnuplot failed: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw OutputError("gnuplot failed to plot '" + plotPath + "' (" +
                      (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : std::string("killed by a signal")) +
                      ")");
  // A zero exit status alone does not prove that a plot exists. The error code overloads turn a
  // missing file into this message instead of a filesystem exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(plotPath, ec) || std::filesystem::file_size(plotPath, ec) == 0)
    throw OutputError("gnuplot wrote no plot to '" + plotPath + "'");
}

}  // namespace zarnivo::sim::cli
