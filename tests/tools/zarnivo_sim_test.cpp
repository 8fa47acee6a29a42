// zarnivo-sim end to end on the toy unit: CSV, plot, summary, logger messages and the error
// line for each kind of bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools_support.h"

namespace zarnivo::sim {
namespace {

namespace fs = std::filesystem;
using testing::isErrorLine;
using testing::readCsv;
using testing::readFile;
using testing::replaced;
using testing::runSim;
using testing::toyEntries;
using testing::toyModelDescription;
using testing::writeZip;

// Gives each test its own directory for inputs and outputs, with an empty subdirectory inside it
// for the child's temporary files. Keeping the two apart lets a test write archives and CSV files
// without disturbing the leftover check.
class ZarnivoSimTest : public ::testing::Test {
 protected:
  // Only builds the path; nothing is created, so a name never written serves as a missing file.
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  // The child's temporary files go to a directory of this test, so leftovers can be seen.
  std::vector<std::string> env() const { return {"TMPDIR=" + tmp_.string()}; }
  // Looks at tmp_ alone, so it says something only about runs that were given env().
  void expectNoLeftovers() const {
    EXPECT_TRUE(fs::is_empty(tmp_)) << "temporary files left behind in " << tmp_;
  }
  // The directory must exist before the first run, and is_empty would throw if it did not.
  void SetUp() override { fs::create_directory(tmp_); }

  // Must stay declared before tmp_, whose initializer calls dir_.path(): members are initialized
  // in declaration order.
  TemporaryDirectory dir_{"zarnivo-sim-test-"};
  fs::path tmp_ = dir_.path() / "tmp";
};

TEST_F(ZarnivoSimTest, ModelExchangeWritesCsvWithEventRowsAndSummary) {
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "1.2", "--interval", "0.05", "--csv", file("ball.csv").string(),
                   "--record", "h,v", "--record", "bounces"},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto csv = readCsv(file("ball.csv"));
  ASSERT_EQ(csv.header, (std::vector<std::string>{"time", "h", "v", "bounces"}));
  // 1.2 s at 0.05 s intervals makes about 25 output points before event rows are added, so the
  // bound leaves some slack.
  ASSERT_GT(csv.rows.size(), 20u);
  EXPECT_EQ(csv.rows.front()[0], 0.0);
  EXPECT_EQ(csv.rows.back()[0], 1.2);
  std::vector<double> eventTimes;
  // An event shows as two neighbouring rows with the same time, holding the values before and
  // after it. Times may therefore repeat but never decrease.
  for (std::size_t i = 1; i < csv.rows.size(); ++i) {
    ASSERT_LE(csv.rows[i - 1][0], csv.rows[i][0]) << "row " << i;
    if (csv.rows[i - 1][0] == csv.rows[i][0]) {
      eventTimes.push_back(csv.rows[i][0]);
      EXPECT_EQ(csv.rows[i][3], csv.rows[i - 1][3] + 1);   // one more bounce
      EXPECT_LT(csv.rows[i - 1][2], 0.0);                  // falling before
      EXPECT_GT(csv.rows[i][2], 0.0);                      // rising after
    }
  }
  ASSERT_EQ(eventTimes.size(), 2u);
  // A fall from rest at h = 1 takes sqrt(2h/g) = sqrt(2/9.81), about 0.4515 s. That is no multiple
  // of the 0.05 s interval, so the tight tolerance shows the bounce was located and not rounded to
  // an output point.
  EXPECT_NEAR(eventTimes[0], std::sqrt(2.0 / 9.81), 1e-6);
  EXPECT_NE(r.out.find("model exchange"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 events (2 state, 0 time, 0 step)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RHS calls"), std::string::npos);
  EXPECT_NE(r.out.find(file("ball.csv").string()), std::string::npos);
  EXPECT_EQ(r.err, "");
  expectNoLeftovers();
}

TEST_F(ZarnivoSimTest, DefaultRecordingIsTheStatesAndQuietPrintsNothing) {
  auto r = runSim({TOYBALL_FMU_PATH, "--quiet", "--stop", "0.1", "--csv", file("s.csv").string()}, env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --record the columns are time and the two states of the toy unit.
  EXPECT_EQ(readCsv(file("s.csv")).header, (std::vector<std::string>{"time", "h", "v"}));
  EXPECT_EQ(r.out, "");
}

TEST_F(ZarnivoSimTest, CoSimulationStepsAtTheCommunicationStep) {
  auto r = runSim({TOYBALL_FMU_PATH, "--mode", "cs", "--stop", "1", "--step", "0.1", "--interval", "0.1", "--set",
                   "h=2", "--csv", file("cs.csv").string()},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto csv = readCsv(file("cs.csv"));
  // Ten steps of 0.1 s and the starting row make 11.
  ASSERT_EQ(csv.rows.size(), 11u);
  EXPECT_NEAR(csv.rows[3][0], 0.3, 1e-12);
  // From h = 2 the first impact comes at about 0.64 s, so row 3 at 0.3 s is still free fall: 2 -
  // 4.905 * 0.09 = 1.55855.
  EXPECT_NEAR(csv.rows[3][1], 2.0 - 0.5 * 9.81 * 0.09, 1e-9);
  EXPECT_NE(r.out.find("co-simulation"), std::string::npos);
  EXPECT_NE(r.out.find("10 communication steps"), std::string::npos) << r.out;
}

TEST_F(ZarnivoSimTest, SetValuesOfEveryTypeAreApplied) {
  // Sets a Boolean, two Reals and a String. The space in the label needs no quoting because no
  // shell is involved.
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "0.5", "--set", "kickEnabled=true", "--set", "kickTime=0.25", "--set",
                   "e=0.5", "--set", "label=red ball", "--record", "v,kickEnabled", "--csv", file("k.csv").string()},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto csv = readCsv(file("k.csv"));
  bool kicked = false;
  // 0.25 is exact in binary, so comparing with == is sound here. The two rows at that time
  // surround the kick, which adds 3 to v.
  for (std::size_t i = 1; i < csv.rows.size(); ++i)
    if (csv.rows[i][0] == 0.25 && csv.rows[i - 1][0] == 0.25) {
      EXPECT_NEAR(csv.rows[i][1] - csv.rows[i - 1][1], 3.0, 1e-9);
      kicked = true;
    }
  // Without this flag the test would pass even if no pair of rows at 0.25 were found.
  EXPECT_TRUE(kicked);
  // A recorded Boolean appears in the CSV as a number, 1 for true.
  EXPECT_EQ(csv.rows[0][2], 1.0);
  EXPECT_NE(r.out.find("1 time"), std::string::npos) << r.out;
}

TEST_F(ZarnivoSimTest, LoggerMessagesAppearWithStatusAndCategory) {
  // Although --quiet empties standard output, logger messages still arrive on standard error. The
  // run goes to 0.6 s so that it includes the bounce at 0.4515 s.
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "0.6", "--log", "logEvents", "--quiet"}, env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("ToyBall [OK] logEvents: bounce 1 at t = 0.4515"), std::string::npos) << r.err;
}

TEST_F(ZarnivoSimTest, PlotIsAValidPng) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
  const fs::path png = file("it's a plot.png");  // a quote in the name must survive the script
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "1", "--plot", png.string(), "--quiet"}, env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = readFile(png);
  ASSERT_GE(bytes.size(), 8u);
  // These eight bytes are the PNG signature. They prove the file format, not what the picture
  // shows.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  expectNoLeftovers();
}

TEST_F(ZarnivoSimTest, BadInputGivesOneErrorLineAndFailure) {
  const std::string md = toyModelDescription();
  writeZip(file("v4.fmu"), toyEntries(replaced(md, "fmiVersion=\"2.0\"", "fmiVersion=\"4.0\"")));
  writeZip(file("nobinary.fmu"), {{"modelDescription.xml", md}});
  writeZip(file("nomd.fmu"), {{"binaries/linux64/ToyBall.so", readFile(TOYBALL_SO_PATH)}});
  writeZip(file("slip.fmu"), {{"modelDescription.xml", md}, {"../escaped.txt", "x"}});
  writeZip(file("wrongguid.fmu"), toyEntries(replaced(md, "{6f1c2d3e", "{00000000")));
  writeZip(file("brokenso.fmu"), {{"modelDescription.xml", md}, {"binaries/linux64/ToyBall.so", "not a library"}});
  {
    std::ofstream junk(file("junk.fmu"));
    junk << "this is not a zip archive";
  }
  const std::string toy = TOYBALL_FMU_PATH;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{file("missing.fmu").string()}, 1, "cannot open archive '" + file("missing.fmu").string() + "': no such file"},
      {{file("junk.fmu").string()}, 1, "cannot open archive '" + file("junk.fmu").string() + "': Not a zip archive"},
      {{file("v4.fmu").string()}, 1, "unsupported FMI version \"4.0\" in modelDescription.xml"},
      {{file("nomd.fmu").string()}, 1, "has no modelDescription.xml"},
      {{file("nobinary.fmu").string()}, 1, "the archive has no binary binaries/linux64/ToyBall.so"},
      {{file("brokenso.fmu").string()}, 1, "cannot load"},
      {{file("slip.fmu").string()}, 1, "holds an entry with an unsafe path: '../escaped.txt'"},
      {{file("wrongguid.fmu").string()}, 1, "fmi2Instantiate failed"},
      {{toy, "--set", "mass=2"}, 1, "unknown variable 'mass' in --set"},
      {{toy, "--set", "E=0.5"}, 1, "unknown variable 'E' in --set (did you mean 'e'?)"},
      {{toy, "--record", "H"}, 1, "unknown variable 'H' in --record (did you mean 'h'?)"},
      {{toy, "--tolerance", "2"}, 1, "the relative tolerance 2 (--tolerance) must lie between 0 and 1"},
      {{toy, "--tolerance", "0"}, 1, "must lie between 0 and 1"},
      {{toy, "--mode", "cs", "--step", "0.1", "--interval", "0.05"}, 1,
       "the output interval 0.05 s (--interval) must be a multiple of the communication step 0.1 s (--step)"},
      {{toy, "--plot", file("x.jpg").string()}, 2, "the name must end in .png, .svg or .pdf"},
      {{toy, "--list=everything"}, 2, "invalid value 'everything' for --list"},
      {{toy, "--set", "e=abc"}, 1, "invalid value 'abc' for Real variable 'e'"},
      {{toy, "--set", "kickEnabled=maybe"}, 1, "invalid value 'maybe' for Boolean variable 'kickEnabled'"},
      {{toy, "--set", "der(h)=1"}, 1, "variable 'der(h)' cannot be set"},
      {{toy, "--set", "e=2"}, 1, "fmi2ExitInitializationMode failed with fmi2Error at t = 0"},
      {{toy, "--record", "h,nothing"}, 1, "unknown variable 'nothing' in --record"},
      {{toy, "--record", "label"}, 1, "String variable 'label' cannot be recorded"},
      {{toy, "--log", "logEverything"}, 1, "unknown log category 'logEverything'"},
      {{toy, "--start", "2", "--stop", "1"}, 1, "must lie after the start time"},
      {{toy, "--stop", "soon"}, 2, "invalid value 'soon' for --stop (expected a number)"},
      {{toy, "--mode", "rt"}, 2, "invalid value 'rt' for --mode"},
      {{toy, "--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {{toy, "--set"}, 2, "option '--set' needs a value"},
      {{toy, "--set", "=1"}, 2, "invalid --set '=1'"},
      {{}, 2, "no FMU given"},
      {{toy, toy}, 2, "unexpected argument"},
      {{toy, "--csv", file("no/such/dir/x.csv").string()}, 1, "cannot write '" + file("no/such/dir/x.csv").string()},
  };
  for (const Case& c : cases) {
    auto r = runSim(c.args, env());
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
    EXPECT_TRUE(isErrorLine(r.err, c.message)) << label << "\nstderr: " << r.err << "\nexpected: " << c.message;
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped.txt"));
  }
  expectNoLeftovers();
}

TEST_F(ZarnivoSimTest, EveryOutputPlaceIsCheckedBeforeTheRun) {
  // Nothing is written when one of the places cannot be: the run does not even start.
  for (const char* option : {"--plot", "--log-file", "--csv"}) {
    SCOPED_TRACE(option);
    const std::string bad = file("nodir/out.png").string();
    auto r = runSim({TOYBALL_FMU_PATH, "--csv", file("a.csv").string(), "--log", "logEvents", option, bad}, env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(isErrorLine(r.err, "cannot write '" + bad + "'")) << r.err;
    EXPECT_EQ(r.err.find("bounce"), std::string::npos) << "the unit ran";
    EXPECT_FALSE(fs::exists(file("a.csv")) && std::string(option) != "--csv");
  }
}

TEST_F(ZarnivoSimTest, ListShowsTheVariablesWithTheirAttributes) {
  auto all = runSim({"--list", TOYBALL_FMU_PATH});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out.substr(0, all.out.find('\n')), "name                 causality    variability  start  unit  description");
  EXPECT_NE(all.out.find("\nh                    local        continuous   1      m     height\n"), std::string::npos)
      << all.out;
  // A filter after --list, spaced or with "=".
  for (const auto& args : {std::vector<std::string>{"--list", "parameters", TOYBALL_FMU_PATH},
                           std::vector<std::string>{TOYBALL_FMU_PATH, "--list=parameters"}}) {
    auto r = runSim(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\ne "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("coefficient of restitution"), std::string::npos);
    EXPECT_EQ(r.out.find("\nh "), std::string::npos) << "a state among the parameters";
  }
  auto states = runSim({TOYBALL_FMU_PATH, "--list=states"});
  EXPECT_EQ(std::count(states.out.begin(), states.out.end(), '\n'), 3) << states.out;
}

TEST_F(ZarnivoSimTest, RecordTakesBlanksAfterCommas) {
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "0.1", "--record", "h, v ,bounces", "--csv", file("s.csv").string()},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readCsv(file("s.csv")).header, (std::vector<std::string>{"time", "h", "v", "bounces"}));
}

TEST_F(ZarnivoSimTest, CoSimulationRowsComeEveryNthCommunicationPointAtExactTimes) {
  auto r = runSim({TOYBALL_FMU_PATH, "--mode", "cs", "--stop", "1", "--step", "0.01", "--interval", "0.05", "--csv",
                   file("cs.csv").string()},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("communication step 0.01 s) from 0 s to 1 s: 100 communication steps, a row every 5 steps "
                       "(0.05 s)"),
            std::string::npos)
      << r.out;
  // The times as written: start + k * interval in their shortest decimal form (0.35, not
  // 0.35000000000000003).
  const std::string text = readFile(file("cs.csv"));
  std::vector<std::string> times;
  for (std::size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1)
    times.push_back(text.substr(at, text.find(',', at) - at));
  ASSERT_EQ(times.size(), 21u);
  EXPECT_EQ(times[7], "0.35");
  EXPECT_EQ(times[20], "1");
}

TEST_F(ZarnivoSimTest, LogFileTakesTheUnitsMessages) {
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "0.6", "--log", "logEvents", "--log-file", file("log.txt").string()},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(readFile(file("log.txt")).find("ToyBall [OK] logEvents: bounce 1 at t = 0.4515"), std::string::npos);
  EXPECT_NE(r.out.find(" 1 messages of the unit written to " + file("log.txt").string()), std::string::npos) << r.out;
}

TEST_F(ZarnivoSimTest, PlotHasATitleUnitsAndAFormatByItsName) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
  auto r = runSim({TOYBALL_FMU_PATH, "--stop", "1", "--set", "e=0.5", "--plot", file("p.svg").string(), "--quiet"},
                  env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string svg = readFile(file("p.svg"));
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 40);
  EXPECT_NE(svg.find("ToyBall: model exchange, 0 to 1 s, tolerance 1e-08; e=0.5"), std::string::npos);
  // The y axes carry name and unit; there is no legend inside the panels.
  EXPECT_NE(svg.find(">h [m]<"), std::string::npos);
  EXPECT_NE(svg.find(">v [m/s]<"), std::string::npos);
  EXPECT_EQ(svg.find("using 1:2"), std::string::npos);
  auto pdf = runSim({TOYBALL_FMU_PATH, "--stop", "1", "--plot", file("p.pdf").string(), "--quiet"}, env());
  ASSERT_EQ(pdf.exitCode, 0) << pdf.err;
  EXPECT_EQ(readFile(file("p.pdf")).substr(0, 5), "%PDF-");
  expectNoLeftovers();
}

TEST_F(ZarnivoSimTest, FailingCallShowsTheUnitsOwnMessageFirst) {
  auto r = runSim({TOYBALL_FMU_PATH, "--set", "e=2"}, env());
  EXPECT_EQ(r.exitCode, 1);
  // The unit's message explains the cause, which the closing error line lacks. Only its presence
  // is checked here; that the error line comes last is covered by the e=2 case of the bad input
  // test.
  EXPECT_NE(r.err.find("ToyBall [Error] logStatusError: coefficient of restitution e = 2 lies outside [0, 1]\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ZarnivoSimTest, HelpListsTheOptions) {
  // --help succeeds without an FMU, whereas an empty command line ends with code 2.
  auto r = runSim({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* option : {"--mode", "--start", "--stop", "--interval", "--tolerance", "--step", "--set", "--record",
                             "--log", "--csv", "--plot", "--quiet", "--help"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zarnivo::sim
