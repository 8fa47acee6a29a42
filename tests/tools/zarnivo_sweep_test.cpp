// zarnivo-sweep end to end: the same summary at any thread count, rows equal to single
// zarnivo-sim runs, and one error line with no summary for bad case files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "experiment/csv.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

namespace fs = std::filesystem;
using testing::readCsv;
using testing::readFile;
using testing::runProcess;
using testing::runSim;

// Runs the sweep and single-run programs as child processes on files in a temporary directory, and
// judges them by exit code, printed text and the CSV files they leave. A test writes its case file
// with write(), hands the path to sweep(), and reads the summary back through
// rowsWithoutWallTime(), which drops the column that differs from run to run. The directory
// belongs to the fixture object, so tests do not see each other's files, while a second write() to
// the same name inside one test replaces the first.
class ZarnivoSweepTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // child process opens the file. Binary mode keeps "\r\n" in a case text exactly as given.
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  // TMPDIR points into the test's own directory, so temporary files placed by that variable land
  // where a test can list what was left over.
  testing::ProcessResult sweep(std::vector<std::string> args) const {
    return runProcess(ZARNIVO_SWEEP_PATH, args, {"TMPDIR=" + dir_.path().string()});
  }
  TemporaryDirectory dir_{"zarnivo-sweep-test-"};
};

// Summary rows split into fields, without the wall time (the last column).
std::vector<std::vector<std::string>> rowsWithoutWallTime(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // The loop takes a mutable reference so that the fields can be moved out instead of copied.
  // pop_back() needs at least one field in each record.
  for (CsvRecord& r : parseCsv(text)) {
    r.fields.pop_back();
    rows.push_back(std::move(r.fields));
  }
  return rows;
}

TEST_F(ZarnivoSweepTest, SummaryDoesNotDependOnThreadsAndRowsEqualSingleRuns) {
  if (!fs::exists(ZARNIVO_FMU_PATH)) GTEST_SKIP() << ZARNIVO_FMU_PATH << " is not built yet";
  std::string cases = "V.V,R.R\n";
  // 4 x 8 = 32 cases with V.V varying slowest: case 11 is 8 + 3, the third R.R under the second
  // V.V, so 25 and 10.
  for (const char* v : {"20", "25", "30", "35"})
    for (const char* r : {"5", "8", "10", "12.5", "15", "18", "20", "25"}) cases += std::string(v) + "," + r + "\n";
  write("cases.csv", cases);
  const std::vector<std::string> common = {ZARNIVO_FMU_PATH, "--cases", file("cases.csv").string(), "--stop",
                                           "1e-4", "--record", "L.i,V.v", "--quiet"};
  // Only the job count, the output path and the optional trajectory directory differ between runs,
  // so a difference in the rows must come from one of these.
  auto args = [&](const std::string& jobs, const std::string& out, bool trajectories) {
    std::vector<std::string> a = common;
    for (const std::string& s : {std::string("--jobs"), jobs, std::string("--out"), file(out).string()}) a.push_back(s);
    if (trajectories) {
      a.push_back("--trajectories");
      a.push_back(file("traj").string());
    }
    return a;
  };
  auto one = sweep(args("1", "one.csv", false));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // This run also writes trajectories, so the comparison below shows as well that writing them
  // leaves the summary unchanged.
  auto eight = sweep(args("8", "eight.csv", true));
  ASSERT_EQ(eight.exitCode, 0) << eight.err;
  const auto rows1 = rowsWithoutWallTime(readFile(file("one.csv")));
  const auto rows8 = rowsWithoutWallTime(readFile(file("eight.csv")));
  // One header and 32 cases. This is an ASSERT because the rows are indexed up to 32 further down.
  ASSERT_EQ(rows1.size(), 33u);
  EXPECT_EQ(rows1, rows8);
  EXPECT_EQ(rows1[0], (std::vector<std::string>{"case", "V.V", "R.R", "status", "final(L.i)", "min(L.i)", "max(L.i)",
                                                "final(V.v)", "min(V.v)", "max(V.v)", "events", "steps"}));

  // Rows against zarnivo-sim runs of the same case: the trajectory byte for byte, the statistics
  // from it, the step and event counts of its closing line, or the same error.
  for (std::size_t c : {1u, 11u, 22u, 32u}) {
    const auto& row = rows8[c];
    const std::string csv = file("single-" + std::to_string(c) + ".csv").string();
    // The settings come from the summary row itself, so the single run gets the values the sweep
    // says it used.
    auto single = runSim({ZARNIVO_FMU_PATH, "--stop", "1e-4", "--record", "L.i,V.v", "--set", "V.V=" + row[1],
                          "--set", "R.R=" + row[2], "--csv", csv});
    char name[32];
    // Trajectory names pad the case number to four digits: case 11 is case-0011.csv.
    std::snprintf(name, sizeof name, "case-%04zu.csv", c);
    const std::string traj = (file("traj") / name).string();
    ASSERT_TRUE(fs::exists(traj)) << traj;
    // Compared before the exit code is looked at, so a run that fails must leave the same
    // trajectory text too.
    EXPECT_EQ(readFile(csv), readFile(traj)) << "case " << c;
    if (single.exitCode != 0) {
      EXPECT_NE(row[3], "ok");
      // Only the status text before its first colon has to occur in the error output; without a
      // colon, find() gives npos and substr() takes the whole status.
      EXPECT_NE(single.err.find(row[3].substr(0, row[3].find(':'))), std::string::npos) << row[3] << "\n" << single.err;
      continue;
    }
    ASSERT_EQ(row[3], "ok") << "case " << c;
    auto t = readCsv(csv);
    // Each recorded variable has three summary columns from index 4 on: v = 1 reads final, min and
    // max from 7, 8 and 9. In the trajectory its column is v + 1, because column 0 is not a
    // recorded variable.
    for (std::size_t v = 0; v < 2; ++v) {
      double lo = t.rows[0][v + 1], hi = lo;
      for (const auto& r : t.rows) lo = std::min(lo, r[v + 1]), hi = std::max(hi, r[v + 1]);
      // Exact equality is meant: both numbers are parsed from printed text and must give the same
      // double.
      EXPECT_EQ(std::stod(row[4 + 3 * v]), t.rows.back()[v + 1]);
      EXPECT_EQ(std::stod(row[5 + 3 * v]), lo);
      EXPECT_EQ(std::stod(row[6 + 3 * v]), hi);
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(single.out, m, std::regex("(\\d+) integrator steps, (\\d+) events"))) << single.out;
    // The closing line names steps before events, but the summary has events in column 10 and
    // steps in 11, so the groups are used crosswise.
    EXPECT_EQ(row[11], m[1].str());
    EXPECT_EQ(row[10], m[2].str());
  }
}

TEST_F(ZarnivoSweepTest, FailingCaseIsRecordedAndTheSweepGoesOn) {
  // A negative restitution coefficient: the toy unit refuses to initialize.
  write("cases.csv", "e,kickEnabled\n0.5,true\n-1,false\n0.8,0\n");
  auto r = sweep({TOYBALL_FMU_PATH, "--cases", file("cases.csv").string(), "--stop", "1", "--record", "h,bounces",
                  "--out", file("s.csv").string(), "--quiet"});
  // A failed case shows in its status column only; the exit code stays 0.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto rows = rowsWithoutWallTime(readFile(file("s.csv")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_EQ(rows[1][1], "0.5");
  EXPECT_EQ(rows[1][2], "true");
  EXPECT_EQ(rows[1][3], "ok");
  EXPECT_NE(rows[2][3], "ok");
  EXPECT_EQ(rows[2][4], "");  // no statistics for a failed case
  // The file says 0 here, and the summary writes the Boolean as a word.
  EXPECT_EQ(rows[3][2], "false");
  EXPECT_EQ(rows[3][3], "ok");
}

// Cases off the default path that once failed: every start current of the inductor runs the
// default experiment to the end in both kinds, at the unit's tolerance and a looser one; the
// parameter sets whose gate trigger voltage lies below 0.65 V are refused at initialization.
TEST_F(ZarnivoSweepTest, OffDefaultCasesRunOrAreRefusedUpFront) {
  if (!fs::exists(ZARNIVO_FMU_PATH)) GTEST_SKIP() << ZARNIVO_FMU_PATH << " is not built yet";
  const std::string startCurrents = std::string(ZARNIVO_CASES_DIR) + "/off-default-start-current-cases.csv";
  for (const char* mode : {"me", "cs"}) {
    for (const char* tolerance : {"1e-12", "1e-8"}) {
      SCOPED_TRACE(std::string(mode) + " at " + tolerance);
      auto r = sweep({ZARNIVO_FMU_PATH, "--cases", startCurrents, "--mode", mode, "--tolerance", tolerance,
                      "--out", file("s.csv").string(), "--quiet"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const auto rows = rowsWithoutWallTime(readFile(file("s.csv")));
      ASSERT_EQ(rows.size(), 8u);
      for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][2], "ok") << "case " << i;
    }
  }
  auto r = sweep({ZARNIVO_FMU_PATH, "--cases", std::string(ZARNIVO_CASES_DIR) + "/off-default-jitter-cases.csv",
                  "--out", file("j.csv").string(), "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = rowsWithoutWallTime(readFile(file("j.csv")));
  ASSERT_EQ(rows.size(), 9u);
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_NE(rows[i][21].find("fmi2ExitInitializationMode"), std::string::npos) << rows[i][21];
  }
}

TEST_F(ZarnivoSweepTest, SpellingsOfTheSameCasesGiveTheSameSummary) {
  const char* const spellings[] = {
      "e,kickEnabled\n0.5,true\n0.75,false\n",
      "e,kickEnabled\r\n0.5,true\r\n0.75,false\r\n\r\n",        // CRLF and a blank line at the end
      "\"e\", \"kickEnabled\"\n \"0.5\" , 1\n\n7.5e-1,\t0\n",  // quotes, blanks, 1/0, exponent
      "\xEF\xBB\xBF" "e,kickEnabled\r\n0.5,true\r\n0.75,false\r\n",  // the byte-order mark of a spreadsheet
  };
  std::string first;
  for (const char* text : spellings) {
    SCOPED_TRACE(text);
    write("cases.csv", text);
    auto r = sweep({TOYBALL_FMU_PATH, "--cases", file("cases.csv").string(), "--stop", "1", "--out",
                    file("s.csv").string(), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = rowsWithoutWallTime(readFile(file("s.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][1], "0.5");
    EXPECT_EQ(rows[2][1], "0.75");
    EXPECT_EQ(rows[2][2], "false");
    std::string joined;
    for (const auto& row : rows)
      for (const auto& field : row) joined += field + "|";
    if (first.empty()) first = joined;
    EXPECT_EQ(joined, first);
  }
}

TEST_F(ZarnivoSweepTest, BadCaseFilesGiveOneErrorLineAndNoSummary) {
  // The message is matched as a part of the error line. Line numbers count the header as 1, so
  // 'fast' in the second case is reported at cases.csv:3.
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad table[] = {
      {"e,nosuch\n0.5,1\n", "cases.csv:1: unknown variable 'nosuch' in the header"},
      {"e,g\n0.5,9.81\n0.6,fast\n", "cases.csv:3: invalid value 'fast' for Real variable 'g'"},
      {"e,kickEnabled\n0.5,maybe\n", "cases.csv:2: invalid value 'maybe' for Boolean variable 'kickEnabled'"},
      {"e,g\n0.5,9.81\n0.6\n", "cases.csv:3: 1 value where the header names 2 variables"},
      {"e,g\n0.5,9.81,1\n", "cases.csv:2: 3 values where the header names 2 variables"},
      {"e,e\n0.5,0.6\n", "cases.csv:1: variable 'e' appears twice"},
      {"h,der(h)\n1,2\n", "cases.csv:1: variable 'der(h)' cannot be set"},
      {"e\n", "no cases"},
      {"", "empty file"},
      {"e,\"g\n0.5,1\n", "unterminated quoted field"},
  };
  for (const Bad& bad : table) {
    SCOPED_TRACE(bad.text);
    write("cases.csv", bad.text);
    // Run without --quiet, so the empty standard output checked below is not merely the effect of
    // that option.
    auto r = sweep({TOYBALL_FMU_PATH, "--cases", file("cases.csv").string(), "--out", file("s.csv").string(),
                    "--trajectories", file("traj").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.err.rfind("zarnivo-sweep: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("s.csv")));
    EXPECT_FALSE(fs::exists(file("traj"))) << "nothing may run before the input is checked";
  }
  // Nothing but the inputs is left in the directory (no temporary summary).
  std::size_t entries = 0;
  // The comparison adds 1 for each entry other than the case file. One look after the loop covers
  // all the bad files, since they share the directory.
  for (const auto& e : fs::directory_iterator(dir_.path())) entries += e.path().filename() != "cases.csv";
  EXPECT_EQ(entries, 0u);
}

TEST_F(ZarnivoSweepTest, FailedCaseCarriesTheUnitsOwnMessageThatStaysOnStandardOutput) {
  if (!fs::exists(ZARNIVO_FMU_PATH)) GTEST_SKIP() << ZARNIVO_FMU_PATH << " is not built yet";
  // L.L = 0: the unit's division guard ends the event iteration and says why on standard output only.
  write("cases.csv", "L.L\n2e-6\n0\n");
  auto r = sweep({ZARNIVO_FMU_PATH, "--cases", file("cases.csv").string(), "--stop", "1e-5", "--jobs", "2", "--out",
                  file("s.csv").string(), "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = rowsWithoutWallTime(readFile(file("s.csv")));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][2], "ok");
  EXPECT_EQ(rows[2][2], "fmi2NewDiscreteStates failed with fmi2Error at t = 0: division by zero at time 0, (a=0) / "
                        "(b=0), where divisor b expression is: L.L");
  EXPECT_NE(r.out.find("assert            | debug   | division by zero at time 0"), std::string::npos) << r.out;
}

TEST_F(ZarnivoSweepTest, ListNeedsNoCases) {
  auto r = sweep({"--list", "parameters", TOYBALL_FMU_PATH});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("coefficient of restitution"), std::string::npos) << r.out;
}

// A command line that cannot be accepted exits with 2, while input or output that fails later
// exits with 1.
TEST_F(ZarnivoSweepTest, UsageErrors) {
  write("cases.csv", "e\n0.5\n");
  const std::string cases = file("cases.csv").string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{TOYBALL_FMU_PATH, "--cases", cases}, "no summary file given"},
      {{TOYBALL_FMU_PATH, "--out", file("s.csv").string()}, "no cases given"},
      {{TOYBALL_FMU_PATH, "--cases", cases, "--out", file("s.csv").string(), "--jobs", "0"}, "for --jobs"},
      {{TOYBALL_FMU_PATH, "--cases", cases, "--out", file("s.csv").string(), "--stop", "x"}, "for --stop"},
  };
  for (const auto& [args, message] : table) {
    auto r = sweep(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // The options are well formed here and only the parent directory is missing, so this is the exit
  // code 1 case.
  auto r = sweep({TOYBALL_FMU_PATH, "--cases", cases, "--out", file("nodir/s.csv").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarnivo::sim
