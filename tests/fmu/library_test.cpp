// The library in the archive agrees with its description: it accepts the described GUID, serves
// every described value reference and no other, starts from the described start values and knows
// the described log categories.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fmi2/fmi2_abi.h"
#include "fmu_test_support.h"

namespace {

using fmutest::Description;
using fmutest::Variable;

// A function-local static lets the free function logger reach the list without a component
// environment. The list is shared by the whole process, so a test clears it before the calls whose
// messages it examines.
std::vector<std::string>& logged() {
  static std::vector<std::string> messages;
  return messages;
}

// The message is a printf format followed by its arguments, so it is formatted before it is
// stored. Text past 2047 characters is cut off by vsnprintf, which keeps room for the terminator.
// A null category becomes an empty prefix, because a std::string must not be built from null.
void logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String category, fmi2String message, ...) {
  char text[2048];
  va_list args;
  va_start(args, message);
  std::vsnprintf(text, sizeof text, message, args);
  va_end(args);
  logged().push_back(std::string(category != nullptr ? category : "") + ": " + text);
}

// The table lives at namespace scope because an instance may use its address for as long as it
// exists. The two null entries are the step-finished callback and the component environment,
// neither of which logger needs.
const fmi2CallbackFunctions kCallbacks = {logger, std::calloc, std::free, nullptr, nullptr};

// The functions of the packaged Zarnivo.so, loaded the way importers load it.
struct Unit {
  // Stays open once loaded, since the function pointers below are valid only while the library is
  // mapped.
  void* handle = nullptr;
  fmi2GetVersionTYPE* getVersion = nullptr;
  fmi2GetTypesPlatformTYPE* getTypesPlatform = nullptr;
  fmi2InstantiateTYPE* instantiate = nullptr;
  fmi2FreeInstanceTYPE* freeInstance = nullptr;
  fmi2SetDebugLoggingTYPE* setDebugLogging = nullptr;
  fmi2SetupExperimentTYPE* setupExperiment = nullptr;
  fmi2EnterInitializationModeTYPE* enterInitializationMode = nullptr;
  fmi2ExitInitializationModeTYPE* exitInitializationMode = nullptr;
  fmi2DoStepTYPE* doStep = nullptr;
  fmi2GetRealTYPE* getReal = nullptr;
  fmi2GetIntegerTYPE* getInteger = nullptr;
  fmi2GetBooleanTYPE* getBoolean = nullptr;
  std::string resources;
  // Empty means the library loaded and all the names were found. SetUp checks this before a test
  // calls through the pointers, which are null after a failed load.
  std::string error;

  explicit Unit(const fmutest::ExtractedArchive& fmu) {
    const std::string so = (fmu.binaries() / "Zarnivo.so").string();
    // RTLD_NOW resolves the library's undefined functions here, so an unresolved one shows up as a
    // load error and not in the middle of a test. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error = dlerror();
      return;
    }
    resources = "file://" + (fmu.dir.path() / "resources").string();
    bind(getVersion, "fmi2GetVersion");
    bind(getTypesPlatform, "fmi2GetTypesPlatform");
    bind(instantiate, "fmi2Instantiate");
    bind(freeInstance, "fmi2FreeInstance");
    bind(setDebugLogging, "fmi2SetDebugLogging");
    bind(setupExperiment, "fmi2SetupExperiment");
    bind(enterInitializationMode, "fmi2EnterInitializationMode");
    bind(exitInitializationMode, "fmi2ExitInitializationMode");
    bind(doStep, "fmi2DoStep");
    bind(getReal, "fmi2GetReal");
    bind(getInteger, "fmi2GetInteger");
    bind(getBoolean, "fmi2GetBoolean");
  }

  // F is deduced from the member passed in, so the cast takes its type from the declaration above.
  // A missing name is added to error and the lookups go on, so one run reports them all.
  template <class F>
  void bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(handle, name));
    if (f == nullptr) error += std::string("missing ") + name + "; ";
  }

  // Returns null when the unit refuses the arguments. Otherwise the caller owns the instance and
  // must pass it to freeInstance. The last two arguments ask for an invisible unit with logging
  // off.
  fmi2Component create(fmi2Type type, const char* guid) const {
    return instantiate("packaging-test", type, guid, resources.c_str(), &kCallbacks, fmi2False, fmi2False);
  }
};

class PackagedLibrary : public ::testing::Test {
 protected:
  static const Description& description() {
    static const Description d(ZARNIVO_MD_FILE);
    return d;
  }
  static std::string guid() { return description().root.attribute("guid").value(); }

  void SetUp() override {
    const fmutest::ExtractedArchive* fmu = fmutest::extractedArchive(ZARNIVO_FMU_FILE);
    // FAIL leaves SetUp at once, and a fatal failure in SetUp keeps the test body from running, so
    // no test sees the null unit.
    if (fmu == nullptr) FAIL() << ZARNIVO_FMU_FILE << " is missing: build the Zarnivo_fmu target";
    // A failed load is kept as well, so later tests in the same process stop at the assertion
    // below with the same text.
    static const Unit loaded(*fmu);  // loaded once, like an importer that keeps the library
    unit = &loaded;
    ASSERT_TRUE(unit->error.empty()) << unit->error;
    logged().clear();
  }

  // An instance in Initialization Mode, where every value can be read.
  fmi2Component initializing() const {
    // EXPECT is used throughout because the ASSERT macros return without a value and would not
    // compile in this function. Callers therefore check for null themselves, and they free the
    // instance.
    fmi2Component c = unit->create(fmi2ModelExchange, guid().c_str());
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return nullptr;
    EXPECT_EQ(unit->setupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(unit->enterInitializationMode(c), fmi2OK);
    return c;
  }

  const Unit* unit = nullptr;
};

TEST_F(PackagedLibrary, AcceptsTheDescribedGuidForBothKinds) {
  EXPECT_STREQ(unit->getVersion(), "2.0");
  EXPECT_STREQ(unit->getTypesPlatform(), "default");
  for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    fmi2Component c = unit->create(type, guid().c_str());
    EXPECT_NE(c, nullptr) << "kind " << type;
    if (c != nullptr) unit->freeInstance(c);
  }
  std::string other = guid();
  // Changes one character and keeps the length, so the two GUIDs differ in content alone: a second
  // character 8 becomes 0, and 0 becomes 1. The GUID needs at least two characters.
  other[1] = other[1] == '0' ? '1' : '0';
  fmi2Component wrong = unit->create(fmi2ModelExchange, other.c_str());
  EXPECT_EQ(wrong, nullptr);
  if (wrong != nullptr) unit->freeInstance(wrong);
}

// Every described variable can be read; those with a start value start from it.
TEST_F(PackagedLibrary, ServesEveryDescribedVariableFromItsStart) {
  fmi2Component c = initializing();
  ASSERT_NE(c, nullptr);
  int withStart = 0;
  for (const Variable& v : description().variables) {
    const fmi2ValueReference vr = v.vr;
    if (v.type == "Real") {
      // An unlikely value, so that a call which reports success without writing does not match an
      // ordinary start such as 0.
      fmi2Real value = -12345.0;
      ASSERT_EQ(unit->getReal(c, &vr, 1, &value), fmi2OK) << v.name;
      if (v.start) {
        // Compared without tolerance: the text in the description must parse to exactly the double
        // the unit holds.
        EXPECT_EQ(value, std::strtod(v.start->c_str(), nullptr)) << v.name;
      }
    } else if (v.type == "Integer") {
      fmi2Integer value = -12345;
      ASSERT_EQ(unit->getInteger(c, &vr, 1, &value), fmi2OK) << v.name;
      if (v.start) {
        EXPECT_EQ(value, std::stoi(*v.start)) << v.name;
      }
    } else if (v.type == "Boolean") {
      // Neither fmi2True nor fmi2False. Left unwritten it would count as true and fail against a
      // start of false.
      fmi2Boolean value = 7;
      ASSERT_EQ(unit->getBoolean(c, &vr, 1, &value), fmi2OK) << v.name;
      if (v.start) {
        EXPECT_EQ(value != 0, *v.start == "true") << v.name;
      }
    } else {
      ADD_FAILURE() << "unexpected type " << v.type << " of " << v.name;
    }
    withStart += v.start.has_value();
  }
  // Without this, the test could pass with all the start comparisons skipped.
  EXPECT_GT(withStart, 0);
  unit->freeInstance(c);
}

// The first reference past each described range is refused.
TEST_F(PackagedLibrary, RefusesReferencesBeyondTheDescribedRanges) {
  // Each entry ends up one past the highest reference of its type: references 0 to 175 give 176. A
  // type with no variables keeps 0.
  unsigned end[3] = {0, 0, 0};  // Real, Integer, Boolean
  for (const Variable& v : description().variables) {
    unsigned& e = end[v.type == "Real" ? 0 : v.type == "Integer" ? 1 : 2];
    e = std::max(e, v.vr + 1);
  }
  for (int type = 0; type < 3; ++type) {
    // A new instance for each type, so that the error status of one refused call cannot influence
    // the next.
    fmi2Component c = initializing();
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference vr = end[type];
    fmi2Real r;
    fmi2Integer i;
    fmi2Boolean b;
    const fmi2Status status = type == 0   ? unit->getReal(c, &vr, 1, &r)
                              : type == 1 ? unit->getInteger(c, &vr, 1, &i)
                                          : unit->getBoolean(c, &vr, 1, &b);
    EXPECT_EQ(status, fmi2Error) << "type " << type << ", value reference " << vr;
    unit->freeInstance(c);
  }
}

TEST_F(PackagedLibrary, KnowsTheDescribedLogCategories) {
  std::vector<std::string> names;
  for (pugi::xml_node cat : description().root.child("LogCategories").children("Category"))
    names.push_back(cat.attribute("name").value());
  ASSERT_FALSE(names.empty());
  std::vector<fmi2String> list;
  // The list holds pointers into the strings of names, so names must stay unchanged from here on.
  for (const std::string& n : names) list.push_back(n.c_str());

  fmi2Component c = unit->create(fmi2ModelExchange, guid().c_str());
  ASSERT_NE(c, nullptr);
  // Drops what instantiation logged, so the search below sees messages from setDebugLogging
  // onwards.
  logged().clear();
  EXPECT_EQ(unit->setDebugLogging(c, fmi2True, list.size(), list.data()), fmi2OK);
  for (const std::string& m : logged()) EXPECT_EQ(m.find("not supported"), std::string::npos) << m;
  unit->freeInstance(c);
}

// The archive's own settings select CVODE, whose libraries travel in the archive: the unit
// co-simulates at a common communication step through the first gate pulse (20 µs).
TEST_F(PackagedLibrary, CoSimulatesWithTheArchivesSettings) {
  fmi2Component c = unit->create(fmi2CoSimulation, guid().c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(unit->setupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
  ASSERT_EQ(unit->enterInitializationMode(c), fmi2OK);
  ASSERT_EQ(unit->exitInitializationMode(c), fmi2OK);
  const double h = 1e-6;
  // Thirty steps of 1 µs end at 30 µs, 10 µs after the pulse. Each start time is computed as k * h
  // and not summed up, which keeps rounding errors from accumulating.
  for (int k = 0; k < 30; ++k) ASSERT_EQ(unit->doStep(c, k * h, h, fmi2True), fmi2OK) << "step " << k;
  const fmi2ValueReference current = 0;  // L.i
  fmi2Real value = 0.0;
  ASSERT_EQ(unit->getReal(c, &current, 1, &value), fmi2OK);
  // The current may flow in either direction, hence the magnitude.
  EXPECT_GT(std::fabs(value), 1.0) << "the triac conducts after the gate pulse";
  unit->freeInstance(c);
}

}  // namespace
