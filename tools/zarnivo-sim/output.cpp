/*
 * Draws a trajectory as a PNG by writing a gnuplot script and running gnuplot on it as a child
 * process. The curves come from a CSV file written beforehand; the trajectory only supplies the
 * number and names of the variables, so its order must match the file's columns. Failures to write
 * the script, run gnuplot or obtain a picture are thrown as OutputError.
 */
#include "zarnivo-sim/output.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace zarnivo::sim::cli {

namespace {

// A text inside a single-quoted gnuplot string: quotes doubled, control characters dropped.
std::string gnuplotString(const std::string& text) {
  std::string out = "'";
  // "it's" becomes 'it''s'. The cast keeps bytes of UTF-8 text, negative where char is signed,
  // from being taken for control characters.
  for (char c : text) {
    if (c == '\'') out += "''";
    else if (static_cast<unsigned char>(c) < 0x20) out += ' ';
    else out += c;
  }
  return out + "'";
}

}  // namespace

void plotCsv(const Trajectory& trajectory, const std::string& csvPath, const std::string& pngPath,
             const std::string& scriptPath) {
  const std::size_t n = trajectory.variables.size();
  if (n == 0) throw OutputError("nothing to plot: no variables are recorded");
  // One panel per variable while that stays legible, otherwise all curves in one panel.
  const bool panels = n <= 6;
  // Three variables give 740 pixels and six give 1400.
  const int height = panels ? static_cast<int>(220 * n + 80) : 700;
  std::string script;
  // Uses pngcairo where this gnuplot offers it, otherwise png. noenhanced prints names as they
  // are; an underscore would otherwise start a subscript.
  script += "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n";
  script += "  set terminal pngcairo noenhanced size 1000," + std::to_string(height) + "\n";
  script += "} else {\n";
  script += "  set terminal png noenhanced size 1000," + std::to_string(height) + "\n";
  script += "}\n";
  script += "set output " + gnuplotString(pngPath) + "\n";
  script += "set datafile separator ','\n";
  script += "set grid\nset key top right\n";
  // Headroom so that steps of discrete variables at their limits stay visible.
  script += "set offsets 0, 0, graph 0.05, graph 0.05\n";
  const std::string data = gnuplotString(csvPath);
  if (panels) {
    script += "set multiplot layout " + std::to_string(n) + ",1\n";
    for (std::size_t i = 0; i < n; ++i) {
      // The label stays set for later plots, so it is set just before the last panel and appears
      // only at the bottom.
      if (i + 1 == n) script += "set xlabel 'time [s]'\n";
      // Skips the header row. Column 1 is time and gnuplot counts from 1, so variable 0 is in
      // column 2.
      script += "plot " + data + " skip 1 using 1:" + std::to_string(i + 2) + " with lines title " +
                gnuplotString(trajectory.variables[i].name) + "\n";
    }
    script += "unset multiplot\n";
  } else {
    script += "set xlabel 'time [s]'\nplot ";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) script += ", ";
      script += data + " skip 1 using 1:" + std::to_string(i + 2) + " with lines title " +
                gnuplotString(trajectory.variables[i].name);
    }
    script += "\n";
  }
  {
    std::ofstream out(scriptPath, std::ios::trunc);
    out << script;
    // Closing flushes the buffer, so the check below also catches errors that show only then, such
    // as a full disk.
    out.close();
    if (!out) throw OutputError("cannot write the gnuplot script '" + scriptPath + "'");
  }

  std::string program = "gnuplot";
  // The script path is passed as an argument of its own with no shell between, so blanks or quotes
  // in it need no escaping.
  std::vector<char*> argv = {program.data(), const_cast<char*>(scriptPath.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (spawned != 0)
    throw OutputError(std::string("cannot run gnuplot: ") +
                      (spawned == ENOENT ? "not found on PATH" : std::strerror(spawned)));
  int status = 0;
  // A signal can interrupt the wait; it is repeated so that the child is still collected and its
  // status known.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw OutputError(std::string("waiting for gnuplot failed: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw OutputError("gnuplot failed to plot '" + pngPath + "' (" +
                      (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : std::string("killed by a signal")) +
                      ")");
  std::error_code ec;
  // A zero exit status is not enough: the picture must exist and not be empty.
  if (!std::filesystem::is_regular_file(pngPath, ec) || std::filesystem::file_size(pngPath, ec) == 0)
    throw OutputError("gnuplot wrote no plot to '" + pngPath + "'");
}

}  // namespace zarnivo::sim::cli
