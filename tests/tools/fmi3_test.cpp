// The tools on FMI 3.0 units. ToyBall's FMI 3.0 twin computes with the same ball as ToyBall, so
// zarnivo-sim and zarnivo-sweep must give the same files for both, bit for bit; its
// modelDescription.xml is read with aliases and value references; unsupported features and
// failing calls name themselves. Once built, Zarnivo-fmi3.fmu must equal Zarnivo.fmu the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "archive/model_description.h"
#include "experiment/csv.h"
#include "tools_support.h"

namespace zarnivo::sim {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::replaced;
using testing::runProcess;
using testing::runSim;
using testing::toy3Entries;
using testing::toy3ModelDescription;
using testing::writeZip;

// The tests run the tools as separate processes and compare what two runs leave behind. The
// runners simulate() and sweep() name the output file, check the exit code and drop whatever may
// differ between two correct runs, so a test can compare the returned values directly. GoogleTest
// builds a new fixture object for each test, so archives, case files and results all live in a
// directory of that test's own. Within one test the names must differ, or a later run would find
// the file of an earlier one.
class Fmi3ToolsTest : public ::testing::Test {
 protected:
  // Only joins the path and creates nothing; a test that needs the file to exist has to write it
  // first.
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  std::vector<std::string> env() const { return {"TMPDIR=" + dir_.path().string()}; }

  // Runs zarnivo-sim on `fmu` with `args` and --csv; the CSV's text and the summary line with what
  // may differ between the versions (the CSV's path, the wall time, the DoStep's name) taken out.
  struct Run {
    // Empty when the run left no CSV, so two failed runs would compare equal. Callers therefore
    // assert that one side is not empty before they compare.
    std::string csv;
    std::string summary;
  };
  // `args` is taken by value because it is extended here: the unit's path goes in front, --csv and
  // its path go to the end. The exit code is checked with EXPECT, since ASSERT cannot be used in a
  // function that returns a value; a failed run thus still returns a Run.
  Run simulate(const std::string& fmu, const std::string& name, std::vector<std::string> args) const {
    const fs::path csv = file(name + ".csv");
    args.insert(args.begin(), fmu);
    args.push_back("--csv");
    args.push_back(csv.string());
    auto r = runSim(args, env());
    EXPECT_EQ(r.exitCode, 0) << fmu << "\n" << r.err;
    // The whole number is replaced when it is in plain decimal notation: "0.042 s wall time"
    // becomes "T s wall time".
    std::string summary = std::regex_replace(r.out, std::regex(R"([0-9.]+ s wall time)"), "T s wall time");
    summary = std::regex_replace(summary, std::regex("fmi[23]DoStep"), "DoStep");
    // The two runs under comparison write to different names, such as fmi2-1.csv and fmi3-1.csv,
    // so the path must go before the summaries can be equal.
    summary = std::regex_replace(summary, std::regex(csv.string()), "OUT");
    return {fs::exists(csv) ? readFile(csv) : "", summary};
  }

  // The summary's rows without the wall time (the last column).
  std::vector<std::vector<std::string>> sweep(const std::string& fmu, const std::string& name,
                                              const std::string& cases, std::vector<std::string> args) const {
    const fs::path out = file(name + "-summary.csv");
    std::vector<std::string> all = {fmu, "--cases", cases, "--out", out.string(), "--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = runProcess(ZARNIVO_SWEEP_PATH, all, env());
    // Zero is expected even when single cases fail, as those with a negative g do in the sweep
    // test below: such a failure shows in the case's own row, not in the exit code.
    EXPECT_EQ(r.exitCode, 0) << fmu << "\n" << r.err;
    std::vector<std::vector<std::string>> rows;
    // The reference is not const because each record is changed and then emptied by the move. The
    // header is a record like the others, so it loses its last column too and stays as row 0 of
    // the result.
    for (CsvRecord& record : parseCsv(readFile(out))) {
      record.fields.pop_back();
      rows.push_back(std::move(record.fields));
    }
    return rows;
  }

  TemporaryDirectory dir_{"zarnivo-fmi3-test-"};
};

TEST_F(Fmi3ToolsTest, TwinGivesTheFmi2UnitsCsvAndSummaryBitForBit) {
  // The columns cover Real (h, v), Integer (bounces) and Boolean (kickEnabled) variables, so the
  // values of each of these types are compared between the versions.
  const std::vector<std::string> record = {"--record", "h,v,bounces,resting,kickEnabled"};
  const std::vector<std::vector<std::string>> cases = {
      {},                                                                        // state events
      {"--mode", "cs"},                                                          // fmi3DoStep
      {"--set", "kickEnabled=true", "--set", "kickTime=0.2", "--set", "label=twin"},  // a time event
      {"--set", "maxJumpOfIndicators=0.02", "--tolerance", "1e-6"},              // discarded evaluations
      {"--mode", "cs", "--step", "0.003", "--set", "e=0.5", "--stop", "2"},
  };
  int n = 0;
  // A copy, since the --record arguments are added to it below. The label is built before that and
  // so shows only what sets this case apart; for the first case it is empty.
  for (std::vector<std::string> args : cases) {
    std::string label;
    for (const auto& a : args) label += a + " ";
    SCOPED_TRACE(label);
    args.insert(args.end(), record.begin(), record.end());
    // Numbers the files from 1 to 5, so a run that writes no CSV cannot pass by finding the one of
    // the case before.
    const std::string tag = std::to_string(++n);
    const Run fmi2 = simulate(TOYBALL_FMU_PATH, "fmi2-" + tag, args);
    const Run fmi3 = simulate(TOYBALL3_FMU_PATH, "fmi3-" + tag, args);
    ASSERT_FALSE(fmi2.csv.empty());
    // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ would print
    // both files in full.
    EXPECT_TRUE(fmi2.csv == fmi3.csv) << "the CSV files differ";
    EXPECT_EQ(fmi2.summary, fmi3.summary);
  }
}

TEST_F(Fmi3ToolsTest, TwinsWithDirectionalDerivativesGiveTheSameCsv) {
  // Both twins declare their directional derivatives: CVODE's Jacobian comes from them.
  const std::string fmi2 = file("directional2.fmu").string(), fmi3 = file("directional3.fmu").string();
  writeZip(fmi2, testing::toyEntries(replaced(testing::toyModelDescription(), "<ModelExchange modelIdentifier=\"ToyBall\"",
                                              "<ModelExchange providesDirectionalDerivative=\"true\" modelIdentifier=\"ToyBall\"")));
  // The attribute is plural in FMI 3.0 and singular in FMI 2.0, so each description needs its own
  // spelling.
  writeZip(fmi3, toy3Entries(replaced(toy3ModelDescription(), "<ModelExchange modelIdentifier=\"ToyBall\"",
                                      "<ModelExchange providesDirectionalDerivatives=\"true\" modelIdentifier=\"ToyBall\"")));
  const std::vector<std::string> args = {"--record", "h,v,bounces"};
  const Run directional2 = simulate(fmi2, "directional2", args);
  const Run directional3 = simulate(fmi3, "directional3", args);
  ASSERT_FALSE(directional2.csv.empty());
  EXPECT_TRUE(directional2.csv == directional3.csv) << "the CSV files differ";
  EXPECT_EQ(directional2.summary, directional3.summary);
  // Equal results above would also come about if neither run used the declared derivatives. A
  // third run with difference quotients must therefore give a different summary from the run that
  // relies on the declaration.
  std::vector<std::string> quotients = args;
  quotients.insert(quotients.end(), {"--jacobian", "dq"});
  EXPECT_NE(simulate(fmi3, "quotients3", quotients).summary, directional3.summary)
      << "the directional derivatives were not used";
}

TEST_F(Fmi3ToolsTest, TwinSweepOnSeveralThreadsGivesTheFmi2UnitsSummary) {
  std::string cases = "e,g,kickEnabled\n";
  // Three values of e times three of g make nine cases, with g varying fastest: rows 1 to 3 of the
  // summary have e = 0.5, and row 3 is the first with g = -1.
  for (const char* e : {"0.5", "0.7", "0.9"})
    for (const char* g : {"9.81", "1.62", "-1"}) cases += std::string(e) + "," + g + ",true\n";  // g < 0 fails
  const fs::path path = file("cases.csv");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(path) << cases;
  for (const char* mode : {"me", "cs"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args = {"--mode", mode, "--jobs", "4", "--stop", "1.5", "--record", "h,bounces"};
    auto fmi2 = sweep(TOYBALL_FMU_PATH, std::string("fmi2-") + mode, path.string(), args);
    auto fmi3 = sweep(TOYBALL3_FMU_PATH, std::string("fmi3-") + mode, path.string(), args);
    // Nine cases and the header. The count is asserted because equal but short summaries would say
    // nothing about the missing cases.
    ASSERT_EQ(fmi2.size(), 10u);
    // The statuses of the failing cases name each version's call; everything else is equal.
    for (auto& row : fmi3)
      for (auto& field : row) field = std::regex_replace(field, std::regex("fmi3([A-Za-z]+) failed with fmi3"), "fmi2$1 failed with fmi2");
    // After the rewriting above, "fmi3ExitInitializationMode failed with fmi3Error" reads
    // "fmi2ExitInitializationMode failed with fmi2Error"; the call's name is carried over, so a
    // failure in a different call would still show as a difference.
    EXPECT_EQ(fmi2, fmi3);
    // Shows that the case with e = 0.5 and g = -1 really failed, which equality alone would not.
    // The text has the FMI 2.0 names because the rows of fmi3 were rewritten in place.
    EXPECT_NE(fmi3[3][4].find("fmi2ExitInitializationMode failed with fmi2Error"), std::string::npos) << fmi3[3][4];
  }
}

TEST_F(Fmi3ToolsTest, UnsupportedFeaturesAndFailingCallsNameThemselves) {
  const std::string md = toy3ModelDescription();
  const std::string lastVariable = "</ModelVariables>";
  // Writes the archive into the test's directory and returns its path as a string, ready to be the
  // first argument of a run.
  auto archive = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> entries) {
    writeZip(file(name), entries);
    return file(name).string();
  };
  // The clock is refused by its mere presence: its case below runs the unit without naming the
  // variable, whereas 'f' of the next archive is named by --record or --set.
  const std::string clocked =
      archive("clock.fmu", toy3Entries(replaced(md, lastVariable,
                                                "<Clock name=\"tick\" valueReference=\"20\" causality=\"input\"/>" +
                                                    lastVariable)));
  const std::string single =
      archive("float32.fmu", toy3Entries(replaced(md, lastVariable,
                                                  "<Float32 name=\"f\" valueReference=\"21\" causality=\"parameter\" "
                                                  "variability=\"fixed\" start=\"1\"/>" + lastVariable)));
  // The self-closing element of v is opened so that a Dimension can be nested in it, which turns a
  // continuous state into an array.
  const std::string arrayState = archive(
      "array.fmu", toy3Entries(replaced(md, "unit=\"m/s\" start=\"0\"/>", "unit=\"m/s\" start=\"0\"><Dimension start=\"1\"/></Float64>")));
  // Only the first eight digits of the token change, so the description still parses and the
  // refusal comes from the unit itself, as a missing instance in either mode.
  const std::string wrongToken = archive("token.fmu", toy3Entries(replaced(md, "{6f1c2d3e", "{00000000")));
  // An FMI 2.0 library at the path where FMI 3.0 expects the binary: it is found, but the fmi3
  // functions are not in it.
  const std::string oldBinary = archive("fmi2so.fmu", {{"modelDescription.xml", md},
                                                      {"binaries/x86_64-linux/ToyBall.so", readFile(TOYBALL_SO_PATH)}});
  // The reverse of the archive above: the right library, but in the directory that FMI 2.0 uses
  // for this platform, so it is not found.
  const std::string oldPlace = archive("linux64.fmu", {{"modelDescription.xml", md},
                                                      {"binaries/linux64/ToyBall.so", readFile(TOYBALL3_SO_PATH)}});
  const std::string toy = TOYBALL3_FMU_PATH;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{clocked}, "the unit uses clocks (variable 'tick'), which the tools do not support"},
      {{single, "--record", "h,f"}, "variable 'f' is of type Float32, which the tools do not support"},
      {{single, "--set", "f=2"}, "variable 'f' is of type Float32, which the tools do not support"},
      {{arrayState}, "the unit uses array variable 'v' among the continuous states, which the tools do not support"},
      {{wrongToken}, "fmi3InstantiateModelExchange failed (returned no instance)"},
      {{wrongToken, "--mode", "cs"}, "fmi3InstantiateCoSimulation failed (returned no instance)"},
      {{oldBinary}, "does not export fmi3GetVersion, fmi3SetDebugLogging, fmi3InstantiateModelExchange"},
      {{oldPlace}, "the archive has no binary binaries/x86_64-linux/ToyBall.so"},
      {{toy, "--set", "e=2"}, "fmi3ExitInitializationMode failed with fmi3Error at t = 0"},
      {{toy, "--mode", "cs", "--set", "g=0"}, "fmi3ExitInitializationMode failed with fmi3Error at t = 0"},
      {{toy, "--set", "heightIndicator=1"}, "variable 'heightIndicator' cannot be set"},
  };
  for (const Case& c : cases) {
    auto r = runSim(c.args, env());
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(r.exitCode, 1) << label << "\n" << r.err;
    // The message is only the part that has to appear in the error line.
    EXPECT_TRUE(testing::isErrorLine(r.err, c.message)) << label << "\nstderr: " << r.err << "\nexpected: " << c.message;
  }
  // The unit's own messages reach the user with the instance's name, which FMI 3.0 does not pass.
  auto r = runSim({toy, "--set", "e=2"}, env());
  EXPECT_NE(r.err.find("ToyBall [Error] logStatusError: coefficient of restitution e = 2 lies outside [0, 1]\n"),
            std::string::npos)
      << r.err;
}

TEST(Fmi3ModelDescriptionTest, TwinGivesStatesAliasesTypesAndSettability) {
  // The expected values below are those of the twin's modelDescription.xml, so a change there has
  // to be followed here.
  ModelDescription md = parseModelDescription(toy3ModelDescription());
  EXPECT_EQ(md.version, FmiVersion::Fmi3);
  EXPECT_EQ(md.guid, "{6f1c2d3e-0a4b-4c5d-9e8f-70a1b2c3d4e5}");
  // value_or turns a missing attribute into a value that cannot match, so the test fails with a
  // message instead of reading an empty optional.
  EXPECT_EQ(md.modelExchangeIdentifier.value_or(""), "ToyBall");
  EXPECT_EQ(md.coSimulationIdentifier.value_or(""), "ToyBall");
  EXPECT_EQ(md.numberOfEventIndicators, 1u);
  EXPECT_EQ(md.defaultExperiment.stepSize.value_or(0), 0.01);
  EXPECT_TRUE(md.unsupportedFeature.empty());
  ASSERT_EQ(md.states.size(), 2u);
  // The entries of states and derivatives are indices into variables, not value references. The
  // two lists run in parallel: derivatives[1] is der(v) because states[1] is v.
  EXPECT_EQ(md.variables[md.states[0]].name, "h");
  EXPECT_EQ(md.variables[md.states[1]].name, "v");
  EXPECT_EQ(md.variables[md.derivatives[1]].name, "der(v)");

  struct Case {
    const char* name;
    VariableType type;
    ValueReference vr;
    bool settable;
    const char* start;
  };
  // "h" and its alias "height" must agree in everything but the name: same type, value reference
  // 0, start value and settability. An empty start here stands for a variable without one.
  for (const Case& c : {Case{"h", VariableType::Real, 0, true, "1"}, Case{"height", VariableType::Real, 0, true, "1"},
                        Case{"der(h)", VariableType::Real, 1, false, ""}, Case{"bounces", VariableType::Integer, 11, false, ""},
                        Case{"kickEnabled", VariableType::Boolean, 12, true, "false"},
                        Case{"label", VariableType::String, 14, true, "ball"},
                        Case{"heightIndicator", VariableType::Real, 15, false, ""},
                        Case{"time", VariableType::Real, 8, false, ""}}) {
    SCOPED_TRACE(c.name);
    const ScalarVariable* v = md.find(c.name);
    // Asserted because the lines below dereference the pointer.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->valueReference, c.vr);
    EXPECT_EQ(v->settableBeforeInitialization(), c.settable);
    EXPECT_EQ(v->start.value_or(""), c.start);
  }
  // Defaults of FMI 3.0: a Float64 local is continuous, an Int32 output discrete, a structural
  // parameter fixed and exact (but the tools never enter configuration mode to set it).
  ModelDescription more = parseModelDescription(replaced(
      toy3ModelDescription(), "</ModelVariables>",
      "<Float64 name=\"w\" valueReference=\"30\"/><Int32 name=\"n\" valueReference=\"31\" causality=\"output\"/>"
      "<UInt64 name=\"size\" valueReference=\"32\" causality=\"structuralParameter\" start=\"3\"/></ModelVariables>"));
  EXPECT_EQ(more.find("w")->variability, "continuous");
  EXPECT_EQ(more.find("n")->variability, "discrete");
  EXPECT_EQ(more.find("size")->variability, "fixed");
  EXPECT_EQ(more.find("size")->initial, "exact");
  EXPECT_FALSE(more.find("size")->settableBeforeInitialization());
  // A fragment that fits the tools' sentence "variable 'f' is of type Float32, which the tools do
  // not support". Parsing succeeds all the same; the variable just carries the reason.
  EXPECT_EQ(more.find("size")->unsupported, "of type UInt64");
}

TEST(Fmi3ModelDescriptionTest, BrokenDescriptionsNameTheirFault) {
  const std::string md = toy3ModelDescription();
  struct Case {
    std::string xml;
    std::string message;
  };
  // Each case starts from the valid description, so the fault put in is the only one. The cases
  // tell apart near misses: reference 4 belongs to "g", which exists but is no derivative, while
  // reference 16 belongs to no variable at all.
  const Case cases[] = {
      {replaced(md, "instantiationToken=\"{6f1c2d3e-0a4b-4c5d-9e8f-70a1b2c3d4e5}\"", ""),
       "the instantiationToken attribute is missing"},
      {replaced(replaced(md, "<ModelExchange modelIdentifier=\"ToyBall\" needsCompletedIntegratorStep=\"true\"/>", ""),
                "<CoSimulation", "<ScheduledExecution"),
       "the unit offers scheduled execution only"},
      {replaced(md, "<Float64 name=\"heightIndicator\"", "<Real name=\"heightIndicator\""),
       "unknown variable element <Real> in <ModelVariables>"},
      {replaced(md, "derivative=\"2\"", "derivative=\"99\""),
       "derivative=\"99\" of variable \"der(v)\" is not the value reference of a variable"},
      {replaced(md, "<ContinuousStateDerivative valueReference=\"3\"/>", "<ContinuousStateDerivative valueReference=\"4\"/>"),
       "ContinuousStateDerivative: variable \"g\" has no derivative attribute"},
      {replaced(md, "<EventIndicator valueReference=\"15\"/>", "<EventIndicator valueReference=\"16\"/>"),
       "EventIndicator: value reference 16 is not the value reference of a variable"},
      {replaced(md, "<Alias name=\"height\"", "<Alias name=\"v\""), "variable \"v\" is declared twice"},
      {replaced(md, "causality=\"parameter\"", "causality=\"knob\""), "unknown causality \"knob\""},
  };
  for (const Case& c : cases) testing::expectRefusedDescription(c.xml, c.message);
}

// Zarnivo as an FMI 3.0 unit, from the same model and runtime: its default runs give the FMI 2.0
// unit's CSV, and a sweep its summary.
TEST_F(Fmi3ToolsTest, ZarnivoFmi3EqualsZarnivoFmi2BitForBit) {
  // Comes before any run, so a build without one of the two archives skips the test rather than
  // failing it.
  if (!fs::exists(ZARNIVO_FMU_PATH) || !fs::exists(ZARNIVO_FMU3_PATH))
    GTEST_SKIP() << ZARNIVO_FMU_PATH << " and " << ZARNIVO_FMU3_PATH << " are not both built yet";
  for (const char* mode : {"me", "cs"}) {
    SCOPED_TRACE(mode);
    const Run fmi2 = simulate(ZARNIVO_FMU_PATH, std::string("zarnivo2-") + mode, {"--mode", mode});
    const Run fmi3 = simulate(ZARNIVO_FMU3_PATH, std::string("zarnivo3-") + mode, {"--mode", mode});
    ASSERT_FALSE(fmi2.csv.empty());
    EXPECT_TRUE(fmi2.csv == fmi3.csv) << "the CSV files differ";
    EXPECT_EQ(fmi2.summary, fmi3.summary);
  }
  const fs::path cases = file("zarnivo-cases.csv");
  std::ofstream(cases) << "V.V,R.R\n20,10\n30,5\n40,20\n";
  const std::vector<std::string> args = {"--stop", "1e-4", "--record", "L.i,V.v", "--jobs", "3"};
  // Unlike in the toy sweep, the rows are compared without rewriting the call names, so a case
  // that fails in both units would make them differ through its status. All three cases have to
  // succeed.
  EXPECT_EQ(sweep(ZARNIVO_FMU_PATH, "zarnivo2", cases.string(), args),
            sweep(ZARNIVO_FMU3_PATH, "zarnivo3", cases.string(), args));
}

}  // namespace
}  // namespace zarnivo::sim
