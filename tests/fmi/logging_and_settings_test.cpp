// fmi2SetDebugLogging on a bare instance record, and the co-simulation settings scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/recording_importer.h"
#include "fmi/co_simulation.h"
#include "fmi/fmi_logging.h"
#include "util/flags.h"

namespace {

using testing_importer::Recorder;

// A bare FmuInstance with just a name, callbacks and an environment, so the logging code runs
// without fmi2Instantiate. Member order matters: functions is initialized from the address of
// recorder, which must be declared before it. The record keeps pointers to name, functions and
// recorder inside this object, so a copied Instance would still refer to the original.
struct Instance {
  Recorder recorder;
  fmi2CallbackFunctions functions = testing_importer::callbacksFor(&recorder);
  char name[8] = "unit";
  FmuInstance c;
  Instance() {
    c.instanceName = name;
    c.functions = &functions;
    c.componentEnvironment = &recorder;
  }
  // Counts non-zero flags instead of summing them, so a flag stored as some other non-zero value
  // still counts once.
  int enabled() const {
    int n = 0;
    for (int flag : c.logCategories) n += flag != 0;
    return n;
  }
};

TEST(SetDebugLogging, SingleCategoryEnablesOnlyThatOne) {
  Instance i;
  const fmi2String names[] = {"logFmi2Call"};
  EXPECT_EQ(fmi2SetDebugLogging(&i.c, fmi2True, 1, names), fmi2OK);
  EXPECT_EQ(i.enabled(), 1);
  EXPECT_TRUE(isCategoryLogged(&i.c, category::logFmi2Call));
  EXPECT_FALSE(isCategoryLogged(&i.c, category::logStatusError));
  // The call's own trace is found although logFmi2Call was requested by this very call, so the
  // flags must be set before the trace is filtered.
  EXPECT_NE(i.recorder.find("fmi2SetDebugLogging"), nullptr);
}

TEST(SetDebugLogging, NoCategoriesSetsAllToLoggingOn) {
  Instance i;
  EXPECT_EQ(fmi2SetDebugLogging(&i.c, fmi2True, 0, nullptr), fmi2OK);
  EXPECT_EQ(i.enabled(), NUMBER_OF_CATEGORIES);
  EXPECT_EQ(fmi2SetDebugLogging(&i.c, fmi2False, 0, nullptr), fmi2OK);
  EXPECT_EQ(i.enabled(), 0);
  EXPECT_TRUE(i.recorder.records.size() == 1) << i.recorder.dump();  // only the first call traced
}

TEST(SetDebugLogging, UnknownOrNullNamesAreReportedEvenWithEverythingOff) {
  Instance i;
  const fmi2String names[] = {"logNothing", nullptr, "logEvents"};
  EXPECT_EQ(fmi2SetDebugLogging(&i.c, fmi2False, 3, names), fmi2OK);
  // The warning has to arrive although every category is off after this call, so it cannot depend
  // on the logStatusError flag.
  const auto* unknown = i.recorder.find("logging category 'logNothing' is not supported by model");
  ASSERT_NE(unknown, nullptr) << i.recorder.dump();
  EXPECT_EQ(unknown->status, fmi2Warning);
  EXPECT_EQ(unknown->category, "logStatusError");
  EXPECT_NE(i.recorder.find("logging category '(null)' is not supported by model"), nullptr);
}

TEST(SetDebugLogging, NullArgumentsAreRefused) {
  EXPECT_EQ(fmi2SetDebugLogging(nullptr, fmi2True, 0, nullptr), fmi2Error);
  Instance i;
  // One flag is set beforehand so that both wrong outcomes show: a refused call that cleared the
  // flags would give 0, one that set them all NUMBER_OF_CATEGORIES.
  i.c.logCategories[category::logEvents] = 1;
  EXPECT_EQ(fmi2SetDebugLogging(&i.c, fmi2True, 2, nullptr), fmi2Error);
  EXPECT_EQ(i.enabled(), 1);  // unchanged
}

TEST(CategoryTest, LogAllOpensEveryCategoryAndRangeIsChecked) {
  Instance i;
  i.c.logCategories[category::logAll] = 1;
  for (int k = 0; k < NUMBER_OF_CATEGORIES; ++k) EXPECT_TRUE(isCategoryLogged(&i.c, k)) << k;
  // The index one past the last category must be refused even while logAll is set, so the range
  // check has to win over the logAll shortcut.
  EXPECT_FALSE(isCategoryLogged(&i.c, NUMBER_OF_CATEGORIES));
}

// One row of the settings table. Rows that leave out expectedJacobian expect SYMJAC, so they also
// check that scanning the method leaves the Jacobian choice alone.
struct SettingsCase {
  const char* text;
  int expectedMethod;
  int expectedJacobian = SYMJAC;
};

// Each text is handed over in a buffer of exactly its length (no terminator), so a scan that reads
// past the data shows under AddressSanitizer.
TEST(SettingsScan, Cases) {
  // Rows holding "nls" check that a key merely ending in s is not taken for "s": with
  // "nls":"newton" before "s":"heun" the result is S_HEUN. Cut-off input such as "s": "eul has no
  // closing quote and must leave the method as it was.
  const SettingsCase cases[] = {
      {"{\"s\":\"euler\"}", S_EULER},  // one line, no line end
      {"{\n  \"s\" : \"cvode\"\n}\n", S_CVODE},
      {"{\n\"s\":\"rungekutta\",\n}", S_RUNGEKUTTA},
      {"{\n\"s\":\"rungekuttaSsc\"\n}", S_RUNGEKUTTA_SSC},
      {"{\n\"nls\":\"newton\"\n\"s\":\"heun\"\n}", S_HEUN},
      {"{\"s\":\"unknownMethod\"}\n", S_DASSL},  // not in the table: unchanged
      {"", S_DASSL},
      {"no quotes at all", S_DASSL},
      {"\"s\"", S_DASSL},
      {"\"s\":", S_DASSL},
      {"\"s\": \"eul", S_DASSL},
      {"{\"nls\":\"hybrid\"}", S_DASSL},
      {"\"", S_DASSL},
      // The integrator's Jacobian: the model's analytic one unless difference quotients are chosen.
      {"{\n\"s\":\"cvode\",\n\"jacobian\":\"numerical\"\n}", S_CVODE, NUMJAC},
      {"{\n\"jacobian\":\"symbolical\"\n\"s\":\"cvode\"\n}", S_CVODE, SYMJAC},
      {"{\"jacobian\":\"nonsense\"}\n", S_DASSL, SYMJAC},
  };
  for (const auto& testCase : cases) {
    const std::string text = testCase.text;
    std::vector<char> exact(text.begin(), text.end());
    CoSimSolverData solver;
    // S_DASSL is the starting value, so a row expecting S_DASSL means the scan changed nothing.
    // The solver is new for each row, which keeps one row's result out of the next.
    solver.method = S_DASSL;
    // data() of an empty vector may be null, so the empty row passes a string literal with length
    // 0 instead.
    parseFlags(&solver, exact.empty() ? "" : exact.data(), exact.size());
    EXPECT_EQ(solver.method, testCase.expectedMethod) << "settings: " << testCase.text;
    EXPECT_EQ(solver.jacobian, testCase.expectedJacobian) << "settings: " << testCase.text;
  }
}

}  // namespace
