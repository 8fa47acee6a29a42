// The initialization driver: method selection, the homotopy strategies, the closing event
// iteration, samples and clocks, and clean phase flags after an error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/events.h"
#include "runtime/initialization.h"
#include "runtime/runtime_flags.h"
#include "solvers/solver_settings.h"
#include "support.h"

using namespace rt_test;

namespace {

// What the model callbacks saw.
struct Calls {
  // Counters for the callbacks that do nothing else. They start at zero whenever a new Calls
  // object is assigned.
  int boundParameters = 0, boundAttributes = 0, removed = 0, storeDelayed = 0, asserts = 0, dae = 0;
  int updateRelations = 0, initSample = 0, initSynchronous = 0, lambda0 = 0;
  std::vector<double> initialLambdas;  // lambda at every call of the initial equations
  // Counted from 0 over the calls of the initial equations; -1 matches no call, so by default none
  // fails.
  int failInitialCall = -1;            // index of the initial-equation call that fails
  bool failNonlinear = false;          // the initial equations leave system 0 unsolved
  bool failLinear = false, failMixed = false;  // likewise for linear / mixed system 0
} calls;

// The comma expression counts the call and then returns 0, which stands for success whatever the
// count is.
int boundParameters(RuntimeData*, ThreadData*) { return ++calls.boundParameters, 0; }
int boundAttributes(RuntimeData*, ThreadData*) { return ++calls.boundAttributes, 0; }
int removedEquations(RuntimeData*, ThreadData*) { return ++calls.removed, 0; }
int storeDelayed(RuntimeData*, ThreadData*) { return ++calls.storeDelayed, 0; }
int checkAsserts(RuntimeData*, ThreadData*) { return ++calls.asserts, 0; }
int initSync(RuntimeData*, ThreadData*) { return ++calls.initSynchronous, 0; }
void initSampleFn(RuntimeData*, ThreadData*) { ++calls.initSample; }
int dae(RuntimeData*, ThreadData*) { return ++calls.dae, 0; }
int updateRelations(RuntimeData* data, ThreadData*, int) {
  ++calls.updateRelations;
  data->simulationInfo->relations[0] = 1;
  return 0;
}
int zeroCrossings(RuntimeData*, ThreadData*, double* gout) {
  gout[0] = -1.0;
  return 0;
}
// Stands in for the model's initial equations. The number of lambdas recorded so far is the index
// of this call, and y is set to twice lambda, so a result shows at which lambda it was computed.
int initialEquations(RuntimeData* data, ThreadData* threadData) {
  const int index = static_cast<int>(calls.initialLambdas.size());
  calls.initialLambdas.push_back(data->simulationInfo->lambda);
  data->timePoints[0]->realVars[1] = 2.0 * data->simulationInfo->lambda;
  // Raised after lambda has been recorded, so a failed attempt still appears in initialLambdas and
  // moves the index on by one.
  if (index == calls.failInitialCall) throwStreamPrint(threadData, "initial equations failed");
  // Failure of a system is signalled by clearing its solved mark and still returning 0; the driver
  // has to look at the marks to notice it. Nothing here ever sets a mark back to 1.
  if (calls.failNonlinear) data->simulationInfo->nonlinearSystemData[0].solved = 0;
  if (calls.failLinear) data->simulationInfo->linearSystemData[0].solved = 0;
  if (calls.failMixed) data->simulationInfo->mixedSystemData[0].solved = 0;
  return 0;
}
int lambda0Equations(RuntimeData*, ThreadData*) { return ++calls.lambda0, 0; }
// The homotopy mark is what makes the driver take the homotopy path in these tests. It writes
// records[0], so the model needs at least one nonlinear system.
int oneHomotopySystem(int, NonlinearSystemData* records) {
  records[0].hasHomotopy = 1;
  records[0].eqIndex = 44;
  records[0].size = 0;
  return 0;
}
int oneSystem(int, NonlinearSystemData* records) {
  records[0].eqIndex = 44;
  records[0].size = 0;
  return 0;
}

// One state, two reals, one relation and one zero crossing, with the nonlinear system optional,
// because the homotopy choice depends on whether such a system exists.
Counts initModel(bool withSystem) {
  Counts c;
  c.nStates = 1;
  c.nReal = 2;
  c.nBoolean = 1;
  c.nRelations = 1;
  c.nZeroCrossings = 1;
  c.nNonLinear = withSystem ? 1 : 0;
  return c;
}

// Callbacks not named here stay null. That includes initialEquation_lambda0, so the driver falls
// back to the normal initial equations at lambda 0 unless a test supplies it.
ModelCallbacks initCallbacks(int homotopyMethod, bool homotopySystem) {
  ModelCallbacks t{};
  t.updateBoundParameters = boundParameters;
  t.updateBoundVariableAttributes = boundAttributes;
  t.functionInitialEquations = initialEquations;
  t.functionRemovedInitialEquations = removedEquations;
  t.function_storeDelayed = storeDelayed;
  t.checkForAsserts = checkAsserts;
  t.function_initSynchronous = initSync;
  t.function_initSample = initSampleFn;
  t.functionDAE = dae;
  t.function_updateRelations = updateRelations;
  t.function_ZeroCrossings = zeroCrossings;
  t.homotopyMethod = homotopyMethod;
  t.initialNonLinearSystem = homotopySystem ? oneHomotopySystem : oneSystem;
  return t;
}

// An initialized test model with start value 1.0 for both reals.
struct InitRuntime {
  // Declared before the runtime, so the thread is bound before the runtime exists and until after
  // it is gone.
  BoundThread bound;
  TestRuntime rt;
  InitRuntime(int homotopyMethod, bool withSystem, bool homotopySystem = false)
      : rt(initModel(withSystem), initCallbacks(homotopyMethod, homotopySystem)) {
    // The counts must be cleared before init() and the run, since calls is shared by the tests in
    // this program.
    calls = Calls{};
    rt.init(&bound.threadData);
    // The prefix becomes the start of the homotopy path's file name, and the names x and y become
    // its column titles.
    rt.modelData.modelFilePrefix = "Toy";
    rt.modelData.realVarsData[0].info.name = "x";
    rt.modelData.realVarsData[1].info.name = "y";
    for (auto& v : rt.modelData.realVarsData) v.attribute.start = 1.0;
  }
  int run(const char* method) { return initialization(&rt.data, &bound.threadData, method, "", 0.0); }
};

// A file that cannot be opened gives an empty string, so a missing file makes the content checks
// fail and does not stop the test here.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(Initialization, FmiMethodKeepsStartValuesAndRunsTheWholeSequence) {
  // The driver may set the process-wide homotopy flag. Running in a child process keeps that from
  // reaching other tests; the lambda's return value becomes the exit code checked at the end.
  const ChildRun run = runInChild([] {
    InitRuntime init(1, false);
    MessageRecorder recorder{LOG_INIT, LOG_INIT_HOMOTOPY};
    init.rt.now().realVars[0] = 5.0;  // set through the FMI layer
    CHILD_REQUIRE(init.run("fmi") == 0);
    CHILD_REQUIRE(init.rt.now().realVars[0] == 5.0);
    CHILD_REQUIRE(calls.boundParameters == 1 && calls.boundAttributes == 1);
    CHILD_REQUIRE(recorder.contains("initialization method: symbolic        [solves the initialization problem "
                                    "symbolically - default]"));
    // homotopyMethod 1 without a homotopy system: the flag is set and the equations run once at lambda 1
    CHILD_REQUIRE(homotopyOnFirstTryFlag());
    CHILD_REQUIRE(recorder.contains(
        "Model contains homotopy operator: Use adaptive homotopy method to solve initialization problem. To disable "
        "initialization with homotopy operator use \"-noHomotopyOnFirstTry\"."));
    // The equations ran once, and at lambda 1, where y becomes 2 * 1 = 2; the check on time point
    // 2 below looks for that value.
    CHILD_REQUIRE(calls.initialLambdas == std::vector<double>{1.0});
    CHILD_REQUIRE(calls.removed == 1 && calls.dae == 1 && calls.storeDelayed == 1 && calls.asserts == 1);
    CHILD_REQUIRE(calls.updateRelations == 2 && calls.initSample == 1 && calls.initSynchronous == 1);
    const SimulationInfo& s = init.rt.simulationInfo;
    CHILD_REQUIRE(s.initializing == 0);
    // The relations after the closing iteration are also the stored ones, so the simulation starts
    // without a pending relation change.
    CHILD_REQUIRE(s.storedRelations == s.relations);
    // Shows that the zero-crossing callback was evaluated during initialization, so the first step
    // has values to compare its signs with.
    CHILD_REQUIRE(s.zeroCrossings[0] == -1.0);
    CHILD_REQUIRE(std::isnan(s.nextSampleEvent));  // no samples
    CHILD_REQUIRE(init.rt.data.timePoints[2]->realVars[1] == 2.0);  // old time points updated
    CHILD_REQUIRE(recorder.contains("### START INITIALIZATION ###") && recorder.contains("### END INITIALIZATION ###"));
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Initialization, NoneSkipsTheInitialEquationsButNotTheRest) {
  InitRuntime init(0, true);
  MessageRecorder recorder{LOG_INIT};
  init.rt.now().realVars[0] = 7.0;
  EXPECT_EQ(init.run("none"), 0);
  EXPECT_TRUE(calls.initialLambdas.empty());
  EXPECT_EQ(calls.removed, 0);
  EXPECT_EQ(init.rt.now().realVars[0], 1.0);  // not "fmi": start values applied
  EXPECT_EQ(calls.dae, 1);
  EXPECT_TRUE(recorder.contains(
      "initialization method: none            [sets all variables to their start values and skips the "
      "initialization process]"));
  // The initial equations were skipped, yet the system counts as solved; otherwise the solution
  // check would turn this run into a failure.
  EXPECT_EQ(init.rt.simulationInfo.nonlinearSystemData[0].solved, 1);
}

TEST(Initialization, FailedNonlinearSystemGivesMinusTwo) {
  InitRuntime init(0, true);
  MessageRecorder recorder;
  // Set after the constructor, which resets calls, and before the run that is meant to fail.
  calls.failNonlinear = true;
  EXPECT_EQ(init.run("symbolic"), -2);
  EXPECT_EQ(calls.dae, 1);  // the event iteration still runs
}

// Linear and mixed systems go through their own solution checks, with their own results.
TEST(Initialization, FailedLinearOrMixedSystemGivesItsResult) {
  // Selects which kind of system exists and fails, with the result expected for it; together with
  // the nonlinear case the results are -2, -3 and -4.
  const struct {
    bool linear;
    int result;
  } cases[] = {{true, -3}, {false, -4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linear ? "linear" : "mixed");
    Counts counts = initModel(false);
    (c.linear ? counts.nLinear : counts.nMixed) = 1;
    BoundThread bound;
    TestRuntime rt(counts, initCallbacks(0, false));
    // InitRuntime is not used here because the counts differ, so the shared counters have to be
    // cleared by hand.
    calls = Calls{};
    rt.init(&bound.threadData);
    (c.linear ? calls.failLinear : calls.failMixed) = true;
    MessageRecorder recorder{LOG_STDOUT};
    EXPECT_EQ(initialization(&rt.data, &bound.threadData, "symbolic", "", 0.0), c.result);
    if (c.linear) {
      EXPECT_TRUE(recorder.contains("Solving linear system 0 fails at time 0. For more information use -lv LOG_LS."));
    }
    calls.failLinear = calls.failMixed = false;
    // The callbacks can clear a solved mark but not set it, so a result of 0 means the driver
    // marks the systems as solved again at the start of a run. An earlier failure must not stick.
    EXPECT_EQ(initialization(&rt.data, &bound.threadData, "symbolic", "", 0.0), 0);
  }
}

TEST(Initialization, UnknownMethodWarnsAndThrows) {
  InitRuntime init(0, false);
  MessageRecorder recorder{LOG_STDOUT};
  EXPECT_TRUE(init.bound.unwinds([&] { init.run("magic"); }));
  std::vector<std::string> texts;
  for (const Message& m : recorder.messages()) texts.push_back(m.text);
  // The available methods are listed as warnings first, and the closing text, which refers back to
  // them, comes last.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "unrecognized option -iim magic", "current options are:",
                       "| none            [sets all variables to their start values and skips the initialization "
                       "process]",
                       "| symbolic        [solves the initialization problem symbolically - default]",
                       "see last warning"}));
}

TEST(Initialization, AnErrorLeavesThePhaseFlagsAndStageClean) {
  InitRuntime init(0, false);
  MessageRecorder recorder;
  // Fails in the very first evaluation of the initial equations, while the initializing flag is
  // set. Unwinding skips the driver's normal ending, so the flags have to be cleared on the error
  // path too.
  calls.failInitialCall = 0;
  init.bound.threadData.errorStage = ERROR_SIMULATION;
  EXPECT_TRUE(init.bound.unwinds([&] { init.run("fmi"); }));
  EXPECT_EQ(init.rt.simulationInfo.initializing, 0);
  EXPECT_EQ(init.rt.simulationInfo.discreteEvaluation, 0);
  EXPECT_EQ(init.bound.threadData.errorStage, ERROR_SIMULATION);
}

TEST(Initialization, GlobalEquidistantHomotopyWritesThePath) {
  const ChildRun run = runInChild([] {
    // mkdtemp replaces the trailing X characters in place, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/rt_init_XXXXXX";
    CHILD_REQUIRE(mkdtemp(dir) != nullptr);
    // The output path is a process-wide flag and must be set before the run; the child process
    // keeps the change to itself.
    krc_flag[FLAG_OUTPUT_PATH] = 1;
    krc_flagValue[FLAG_OUTPUT_PATH] = dir;
    InitRuntime init(1, true, true);
    MessageRecorder recorder{LOG_INIT_HOMOTOPY};
    CHILD_REQUIRE(init.run("fmi") == 0);
    // Three steps mean four solves, because the start at lambda 0 counts as a solve but not as a
    // step. That is why lambdaStepsTotal is 3 below.
    CHILD_REQUIRE((calls.initialLambdas == std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    CHILD_REQUIRE(recorder.contains(
        "No initialEquation_lambda0 was generated. Using normal initial equation system with lambda=0 instead."));
    CHILD_REQUIRE(init.rt.simulationInfo.lambdaStepsTotal == 3);
    const std::string path = std::string(dir) + "/Toy_equidistant_global_homotopy.csv";
    CHILD_REQUIRE(recorder.contains("The homotopy path will be exported to " + path + "."));
    const std::string csv = readFile(path);
    // rfind with position 0 tests for a prefix: the title row has to come first, directly followed
    // by the row for lambda 0.
    CHILD_REQUIRE(csv.rfind("\"lambda\",\"x\",\"y\"\n0,", 0) == 0);
    // The row holds lambda, x and y. x is still 0 because the "fmi" method does not apply the
    // start value 1.0, and y is 2 * 1 = 2.
    CHILD_REQUIRE(csv.find("\n1,0,2\n") != std::string::npos);
    // rmdir removes only empty directories, so the file has to go first.
    std::remove(path.c_str());
    rmdir(dir);
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
}

TEST(Initialization, FailingEquidistantStepIsReported) {
  const ChildRun run = runInChild([] {
    InitRuntime init(1, true, true);
    // Replaced after init(), which works because the driver reads the callback table during the
    // run. This callback records no lambda, so its calls do not advance the index used by
    // failInitialCall.
    init.rt.callbacks.initialEquation_lambda0 = lambda0Equations;
    MessageRecorder recorder;
    calls.failInitialCall = 1;  // lambda 1/3
    CHILD_REQUIRE(init.bound.unwinds([&] { init.run("fmi"); }));
    CHILD_REQUIRE(calls.lambda0 == 1);
    CHILD_REQUIRE(recorder.contains(
        "Failed to solve the initialization problem with global homotopy with equidistant step size."));
    // The failing strategy reports its own name first, and the driver then ends with this general
    // error, so the order of the two messages matters.
    CHILD_REQUIRE(recorder.last() == "Unable to solve initialization problem.");
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Initialization, AdaptiveHomotopyAfterAFailedFirstTry) {
  const ChildRun run = runInChild([] {
    InitRuntime init(2, true, true);
    MessageRecorder recorder{LOG_INIT_HOMOTOPY, LOG_ASSERT};
    calls.failInitialCall = 0;  // the try without homotopy fails
    CHILD_REQUIRE(init.run("fmi") == 0);
    CHILD_REQUIRE(recorder.contains("Try to solve the initialization problem without homotopy first."));
    CHILD_REQUIRE(recorder.contains(
        "Failed to solve the initialization problem without homotopy method. If homotopy is available the "
        "homotopy method is used now."));
    // The fallback turns the process-wide flag on, in contrast to the next test, where the first
    // try succeeds and the flag stays off.
    CHILD_REQUIRE(homotopyOnFirstTryFlag());
    CHILD_REQUIRE(calls.boundParameters == 2);  // start values applied again
    // first try at lambda 1, then lambda 0 twice (the lambda-0 fallback and the path run)
    CHILD_REQUIRE((calls.initialLambdas == std::vector<double>{1.0, 0.0, 0.0}));
    // The method number in the callback table is 2 again afterwards, so a later run would make the
    // same choice.
    CHILD_REQUIRE(init.rt.callbacks.homotopyMethod == 2);
    CHILD_REQUIRE(recorder.contains("Global homotopy with adaptive step size started."));
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Initialization, AdaptiveFirstTrySucceedsWithoutHomotopy) {
  const ChildRun run = runInChild([] {
    InitRuntime init(2, true, true);
    CHILD_REQUIRE(init.run("fmi") == 0);
    // The plain attempt at lambda 1 succeeded, so no solve at lambda 0 is made although the model
    // has a homotopy system.
    CHILD_REQUIRE((calls.initialLambdas == std::vector<double>{1.0}));
    CHILD_REQUIRE(!homotopyOnFirstTryFlag());
    CHILD_REQUIRE(init.rt.callbacks.homotopyMethod == 2);
    return 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(Samples, NextSampleTimeFromStartAndInterval) {
  BoundThread bound;
  Counts c;
  c.nSamples = 2;
  TestRuntime rt(c, initCallbacks(0, false));
  rt.init(&bound.threadData);
  rt.modelData.samplesInfo[0] = SampleInfo{1, 0.5, 1.0};
  rt.modelData.samplesInfo[1] = SampleInfo{2, 4.0, 0.1};
  // At time 2.0 the first sample, starting at 0.5 with interval 1.0, has passed 0.5 and 1.5, so
  // its next point is 2.5. The second has not started, so its start 4.0 is used. The next event is
  // the smaller of the two.
  initSample(&rt.data, &bound.threadData, 2.0, 10.0);
  EXPECT_EQ(rt.simulationInfo.nextSampleTimes[0], 2.5);
  EXPECT_EQ(rt.simulationInfo.nextSampleTimes[1], 4.0);
  EXPECT_EQ(rt.simulationInfo.nextSampleEvent, 2.5);
  initSample(&rt.data, &bound.threadData, 1.5, 10.0);  // exactly on a sample point
  // 0.5 + 1 * 1.0 is exactly the start time, and that point is kept and not skipped in favour of
  // 2.5.
  EXPECT_EQ(rt.simulationInfo.nextSampleTimes[0], 1.5);
}

TEST(Clocks, TimerClocksAreScheduledAndContinuousClocksRefused) {
  BoundThread bound;
  TestRuntime rt(Counts{}, initCallbacks(0, false));
  // Set directly on the model data, and before init(), which sizes the clock arrays indexed below.
  rt.modelData.nClocks = 3;
  rt.modelData.nSubClocks = 1;
  rt.init(&bound.threadData);
  // An event clock is triggered by its condition and gets no timer, so clock 1 is missing from the
  // list and the three clocks give two timers.
  rt.modelData.clocksInfo[1].isEventClock = 1;
  rt.modelData.subClocksInfo[0].solverMethod = "euler";
  initSynchronous(&rt.data, &bound.threadData, 0.5);
  ASSERT_EQ(rt.simulationInfo.clockTimers.size(), 2u);
  EXPECT_EQ(rt.simulationInfo.clockTimers[0].clockIndex, 2);  // put in front: newest first
  EXPECT_EQ(rt.simulationInfo.clockTimers[1].clockIndex, 0);
  EXPECT_EQ(rt.simulationInfo.clockTimers[1].activationTime, 0.5);

  MessageRecorder recorder;
  // A sub-clock without a solver method is the case that gets refused; the name "euler" set
  // earlier is what let the first call pass.
  rt.modelData.subClocksInfo[0].solverMethod = nullptr;
  EXPECT_TRUE(bound.unwinds([&] { initSynchronous(&rt.data, &bound.threadData, 0.5); }));
  EXPECT_EQ(recorder.last(), "Continuous clocked systems aren't supported yet");
}
