// The FMI 3.0 lifecycle through the loaded library: instantiation and its refusals, the state
// machine's allowed and illegal calls per state, what the unit does not offer, reset and re-run,
// instances in threads.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/unit3_loader.h"

namespace {

using blackbox::api3;
using blackbox::Instance3;
using blackbox::Instance3Options;
using blackbox::kVr3States;
using blackbox::Recorder;

// Runs the FMI 3.0 calls of the loaded library on real instances and checks status, log text and
// numbers. The instantiation tests share one recorder, while the later tests work on instances
// that carry their own log. The state machine test drives a new instance to each state with
// reach(), makes one call from the calls() table and compares the log with the refusal expected
// there. The reset and thread tests use sampledRun(), whose empty result means failure, and demand
// exactly equal numbers.
Instance3Options options(bool coSimulation, bool eventMode = false) {
  Instance3Options o;
  o.coSimulation = coSimulation;
  o.eventModeUsed = eventMode;
  o.earlyReturnAllowed = eventMode;
  return o;
}

// ---- Instantiation ----

TEST(Fmi3Instantiate, RefusalsNameTheirReason) {
  const auto& f = api3();
  Recorder log;
  const std::string resources = blackbox::resourcesPath();
  // The message is only the start of the expected text, so the first case can stop before the
  // token that the library goes on to print.
  struct Case {
    const char* what;
    std::function<fmi3Instance()> instantiate;
    const char* message;
  } cases[] = {
      {"wrong token",
       [&] {
         return f.fmi3InstantiateModelExchange("u", "{00000000-0000-0000-0000-000000000000}", resources.c_str(),
                                               fmi3False, fmi3False, &log, blackbox::recordingLogMessage);
       },
       "fmi3InstantiateModelExchange: Wrong instantiation token {00000000-0000-0000-0000-000000000000}. Expected "},
      {"blank name",
       [&] {
         // Two blanks rather than an empty string: a name made only of spaces counts as missing
         // too.
         return f.fmi3InstantiateCoSimulation("  ", blackbox::kGuid, resources.c_str(), fmi3False, fmi3False, fmi3False,
                                              fmi3False, nullptr, 0, &log, blackbox::recordingLogMessage, nullptr);
       },
       "fmi3InstantiateCoSimulation: Missing instance name."},
      {"intermediate variables",
       [&] {
         // One required intermediate variable is enough for a refusal; the other co-simulation
         // case passes a null list with count 0.
         const fmi3ValueReference vr = 0;
         return f.fmi3InstantiateCoSimulation("u", blackbox::kGuid, resources.c_str(), fmi3False, fmi3False, fmi3False,
                                              fmi3False, &vr, 1, &log, blackbox::recordingLogMessage, nullptr);
       },
       "fmi3InstantiateCoSimulation: The unit has no intermediate variables"},
      {"scheduled execution",
       [&] {
         return f.fmi3InstantiateScheduledExecution("u", blackbox::kGuid, resources.c_str(), fmi3False, fmi3False, &log,
                                                    blackbox::recordingLogMessage, nullptr, nullptr, nullptr);
       },
       "fmi3InstantiateScheduledExecution: The unit offers model exchange and co-simulation, not Scheduled "
       "Execution."},
  };
  for (const Case& c : cases) {
    // All cases write to the same recorder, so it is emptied first; the count of exactly one
    // record below then belongs to this case alone.
    log.clear();
    EXPECT_EQ(c.instantiate(), nullptr) << c.what;
    ASSERT_EQ(log.records.size(), 1u) << c.what << "\n" << log.dump();
    // rfind with position 0 can match only at the start of the message, which makes this a prefix
    // test.
    EXPECT_EQ(log.records[0].message.rfind(c.message, 0), 0u) << c.what << "\n" << log.dump();
    // The recorder stores FMI 2.0 status values for this interface as well, hence fmi2Error after
    // an FMI 3.0 call.
    EXPECT_EQ(log.records[0].status, fmi2Error) << c.what;
    EXPECT_EQ(log.records[0].category, "logStatusError") << c.what;
  }
}

TEST(Fmi3Instantiate, NoResourcesAndNoLoggerAreFine) {
  const auto& f = api3();
  // Logging is switched on with a null callback, so the unit has to get through the initialization
  // without anywhere to send a message.
  fmi3Instance c = f.fmi3InstantiateModelExchange("u", blackbox::kGuid, nullptr, fmi3False, fmi3True, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(f.fmi3EnterInitializationMode(c, fmi3False, 0, 0, fmi3False, 0), fmi3OK);
  EXPECT_EQ(f.fmi3ExitInitializationMode(c), fmi3OK);
  f.fmi3FreeInstance(c);
  f.fmi3FreeInstance(nullptr);
  EXPECT_STREQ(f.fmi3GetVersion(), "3.0");
}

// ---- The state machine ----

enum class State { Instantiated, Initialization, Event, ContinuousTime, Step, Terminated };

// These names become part of the refusal text that IllegalCallsPerState looks for, so they must
// match the library's wording to the letter.
const char* display(State s) {
  switch (s) {
    case State::Instantiated: return "Instantiated";
    case State::Initialization: return "Initialization Mode";
    case State::Event: return "Event Mode";
    case State::ContinuousTime: return "Continuous-Time Mode";
    case State::Step: return "Step Mode";
    case State::Terminated: return "Terminated";
  }
  return "";
}

// Drives a fresh instance to `state`.
void reach(Instance3& u, State state, bool coSimulation) {
  // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
  // state asked for must exist in the chosen interface: Step belongs to co-simulation,
  // ContinuousTime to model exchange.
  const auto& f = api3();
  if (state == State::Instantiated) return;
  ASSERT_EQ(f.fmi3EnterInitializationMode(u.c, fmi3False, 0, 0, fmi3False, 0), fmi3OK);
  if (state == State::Initialization) return;
  ASSERT_EQ(f.fmi3ExitInitializationMode(u.c), fmi3OK);
  if (state == State::Event) return;  // co-simulation: with the importer's Event Mode
  // Leaving the initialization puts the instance in Event Mode in both interfaces here. The event
  // iteration runs before the mode is left, to Step Mode in one case and Continuous-Time Mode in
  // the other.
  if (coSimulation) {
    if (state == State::Step || state == State::Terminated) {
      ASSERT_GT(u.updateDiscreteStates(), 0);
      ASSERT_EQ(f.fmi3EnterStepMode(u.c), fmi3OK);
    }
  } else {
    ASSERT_GT(u.updateDiscreteStates(), 0);
    ASSERT_EQ(f.fmi3EnterContinuousTimeMode(u.c), fmi3OK);
  }
  // Terminated is reached from Step Mode or Continuous-Time Mode, by a regular fmi3Terminate and
  // not through an error.
  if (state == State::Terminated) ASSERT_EQ(f.fmi3Terminate(u.c), fmi3OK);
}

// One row of the table: a call with arguments that fit the unit, and the states that permit it in
// each interface. An empty list means that the interface permits it in no state. The name is also
// used to build the expected message, so it must be the function's exact name.
struct Call {
  const char* name;
  std::function<fmi3Status(fmi3Instance)> run;
  std::vector<State> modelExchange;  // where the standard allows the call
  std::vector<State> coSimulation;
};

// A new row is tested in every state of both interfaces without further code. Leaving a state out
// of a list claims that the call is refused there, with the call-sequence message and a move to
// Terminated.
std::vector<Call> calls() {
  const auto& f = api3();
  using S = State;
  return {
      {"fmi3EnterInitializationMode", [&](fmi3Instance c) { return f.fmi3EnterInitializationMode(c, 0, 0, 0, 0, 0); },
       {S::Instantiated}, {S::Instantiated}},
      {"fmi3ExitInitializationMode", [&](fmi3Instance c) { return f.fmi3ExitInitializationMode(c); },
       {S::Initialization}, {S::Initialization}},
      {"fmi3EnterEventMode", [&](fmi3Instance c) { return f.fmi3EnterEventMode(c); }, {S::ContinuousTime}, {S::Step}},
      {"fmi3EnterContinuousTimeMode", [&](fmi3Instance c) { return f.fmi3EnterContinuousTimeMode(c); }, {S::Event}, {}},
      {"fmi3EnterStepMode", [&](fmi3Instance c) { return f.fmi3EnterStepMode(c); }, {}, {S::Event}},
      {"fmi3UpdateDiscreteStates",
       [&](fmi3Instance c) {
         fmi3Boolean b[5];
         fmi3Float64 t;
         return f.fmi3UpdateDiscreteStates(c, &b[0], &b[1], &b[2], &b[3], &b[4], &t);
       },
       {S::Event}, {S::Event}},
      {"fmi3SetTime", [&](fmi3Instance c) { return f.fmi3SetTime(c, 0.0); }, {S::ContinuousTime}, {}},
      {"fmi3GetContinuousStateDerivatives",
       [&](fmi3Instance c) {
         double dx[3];
         return f.fmi3GetContinuousStateDerivatives(c, dx, 3);
       },
       {S::Initialization, S::Event, S::ContinuousTime, S::Terminated}, {}},
      {"fmi3CompletedIntegratorStep",
       [&](fmi3Instance c) {
         fmi3Boolean enter, terminate;
         return f.fmi3CompletedIntegratorStep(c, fmi3True, &enter, &terminate);
       },
       {S::ContinuousTime}, {}},
      {"fmi3DoStep",
       [&](fmi3Instance c) {
         fmi3Boolean a, b, e;
         fmi3Float64 t;
         // The step starts at 0.0 because reach() initializes at time 0 and never advances it, so
         // in Step Mode the start agrees with the instance's own time.
         return f.fmi3DoStep(c, 0.0, 1e-7, fmi3True, &a, &b, &e, &t);
       },
       {}, {S::Step}},
      {"fmi3GetFloat64",
       [&](fmi3Instance c) {
         double x[3];
         // Reading is permitted even in Terminated, unlike fmi3SetFloat64 in the next row, whose
         // lists end before that state.
         return f.fmi3GetFloat64(c, kVr3States, 3, x, 3);
       },
       {S::Instantiated, S::Initialization, S::Event, S::ContinuousTime, S::Terminated},
       {S::Instantiated, S::Initialization, S::Event, S::Step, S::Terminated}},
      {"fmi3SetFloat64",
       [&](fmi3Instance c) {
         const fmi3ValueReference vr = vrOf(RV_L_i);
         const double x = 0.0;
         return f.fmi3SetFloat64(c, &vr, 1, &x, 1);
       },
       {S::Instantiated, S::Initialization, S::Event, S::ContinuousTime},
       {S::Instantiated, S::Initialization, S::Event, S::Step}},
      {"fmi3Terminate", [&](fmi3Instance c) { return f.fmi3Terminate(c); }, {S::Event, S::ContinuousTime},
       {S::Event, S::Step}},
  };
}

bool contains(const std::vector<State>& states, State s) {
  for (State t : states)
    if (t == s) return true;
  return false;
}

// Every call in every state of both interfaces: an illegal one answers fmi3Error with the
// call-sequence message and leaves the instance in Terminated (where the values can still be
// read); an allowed one is not refused for its call sequence.
TEST(Fmi3StateMachine, IllegalCallsPerState) {
  // Two interfaces with five states each and thirteen calls give 130 combinations, each on its own
  // instance, because a refused call changes the state for whatever follows.
  for (bool coSimulation : {false, true}) {
    const std::vector<State> states =
        coSimulation ? std::vector<State>{State::Instantiated, State::Initialization, State::Event, State::Step,
                                          State::Terminated}
                     : std::vector<State>{State::Instantiated, State::Initialization, State::Event,
                                          State::ContinuousTime, State::Terminated};
    for (State state : states) {
      for (const Call& call : calls()) {
        SCOPED_TRACE(std::string(coSimulation ? "co-simulation, " : "model exchange, ") + display(state) + ", " +
                     call.name);
        // The importer's Event Mode is switched on so that co-simulation has an Event state to
        // reach after the initialization.
        Instance3 u(options(coSimulation, true));
        ASSERT_NE(u.c, nullptr);
        ASSERT_NO_FATAL_FAILURE(reach(u, state, coSimulation));
        u.log.clear();
        const bool allowed = contains(coSimulation ? call.coSimulation : call.modelExchange, state);
        const fmi3Status status = call.run(u.c);
        // For fmi3DoStep in Event Mode this gives "fmi3DoStep: Illegal call sequence. fmi3DoStep
        // is not allowed in Event Mode state."
        const std::string illegal = std::string(call.name) + ": Illegal call sequence. " + call.name +
                                    " is not allowed in " + display(state) + " state.";
        // For a permitted call only the absence of the refusal counts. Its status is left
        // unchecked, so the call may still fail for another reason.
        if (allowed) {
          EXPECT_EQ(u.log.find(illegal), nullptr) << u.log.dump();
          continue;
        }
        EXPECT_EQ(status, fmi3Error);
        EXPECT_NE(u.log.find(illegal), nullptr) << u.log.dump();
        const auto* record = u.log.find(illegal);
        // The EXPECT above does not stop the test when the record is missing, so the pointer is
        // checked before use.
        if (record != nullptr) EXPECT_EQ(record->category, "logStatusError");
        // Terminated after the initialization: the values can be read there.
        double x[3];
        if (state != State::Instantiated && state != State::Initialization)
          EXPECT_EQ(api3().fmi3GetFloat64(u.c, kVr3States, 3, x, 3), fmi3OK) << "readable in Terminated";
        // This shows that the refused call really moved the instance: from Instantiated, for
        // example, the same call would have been permitted before. It has to come ahead of
        // fmi3Reset, which makes the instance ready for initialization again.
        EXPECT_EQ(api3().fmi3EnterInitializationMode(u.c, 0, 0, 0, 0, 0), fmi3Error) << "Terminated";
        EXPECT_EQ(api3().fmi3Reset(u.c), fmi3OK) << u.log.dump();
      }
    }
  }
}

// Co-simulation without the importer's Event Mode never enters it.
TEST(Fmi3StateMachine, EventModeNeedsEventModeUsed) {
  // Here the mode is ruled out by an instantiation option, so the expected message names
  // eventModeUsed instead of the current state.
  Instance3 u(options(true, false));
  ASSERT_EQ(u.initialize(), fmi3OK);
  EXPECT_EQ(api3().fmi3EnterEventMode(u.c), fmi3Error);
  EXPECT_TRUE(u.log.contains("fmi3EnterEventMode: The instance was created with eventModeUsed false")) << u.log.dump();
}

// ---- What the unit does not offer, and wrong sizes ----

TEST(Fmi3Unsupported, AnErrorWithAMessage) {
  const auto& f = api3();
  // Most cases below pass these references. Where a type has no variables, the message names the
  // first of them, which is why the texts say 0.
  const fmi3ValueReference vr[2] = {0, 1};
  struct Case {
    const char* message;
    std::function<fmi3Status(fmi3Instance)> run;
  } cases[] = {
      {"fmi3GetFloat32: Illegal value reference 0: the unit has no Float32 variables.",
       [&](fmi3Instance c) {
         float v[2];
         return f.fmi3GetFloat32(c, vr, 2, v, 2);
       }},
      {"fmi3SetString: Illegal value reference 0: the unit has no String variables.",
       [&](fmi3Instance c) {
         const fmi3String v[1] = {"x"};
         return f.fmi3SetString(c, vr, 1, v, 1);
       }},
      {"fmi3GetBinary: Illegal value reference 0: the unit has no Binary variables.",
       [&](fmi3Instance c) {
         size_t sizes[1];
         fmi3Binary v[1];
         return f.fmi3GetBinary(c, vr, 1, sizes, v, 1);
       }},
      {"fmi3GetFloat64: Invalid argument nValues = 1. Expected 2.",
       [&](fmi3Instance c) {
         double v[2];
         // Both references are scalars, so two values are due; the count of 1 is what gets
         // refused, although the array itself has room for two.
         return f.fmi3GetFloat64(c, vr, 2, v, 1);
       }},
      {"fmi3GetFloat64: Illegal value reference 5000.",
       [&](fmi3Instance c) {
         const fmi3ValueReference none = 5000;
         double v;
         return f.fmi3GetFloat64(c, &none, 1, &v, 1);
       }},
      {"fmi3SetFloat64: Variable 176 is the independent variable time; it cannot be set.",
       [&](fmi3Instance c) {
         const fmi3ValueReference time = kVr3Time;
         const double v = 1;
         return f.fmi3SetFloat64(c, &time, 1, &v, 1);
       }},
      {"fmi3GetClock: The unit has no clocks.",
       [&](fmi3Instance c) {
         fmi3Clock v[1];
         return f.fmi3GetClock(c, vr, 1, v);
       }},
      {"fmi3EnterConfigurationMode: The unit has no structural parameters: it offers no Configuration Mode.",
       [&](fmi3Instance c) { return f.fmi3EnterConfigurationMode(c); }},
      {"fmi3GetIntervalDecimal: The unit has no clocks.",
       [&](fmi3Instance c) {
         double v[1];
         fmi3IntervalQualifier q[1];
         return f.fmi3GetIntervalDecimal(c, vr, 1, v, q);
       }},
      {"fmi3GetAdjointDerivative: The unit provides no adjoint derivatives (providesAdjointDerivatives is false).",
       [&](fmi3Instance c) {
         double s = 1, r;
         return f.fmi3GetAdjointDerivative(c, vr, 1, vr, 1, &s, 1, &r, 1);
       }},
      {"fmi3GetNumberOfVariableDependencies: The unit provides no per-element dependencies; modelDescription.xml "
       "lists the dependencies.",
       [&](fmi3Instance c) {
         size_t n;
         return f.fmi3GetNumberOfVariableDependencies(c, 3, &n);
       }},
      {"fmi3GetContinuousStateDerivatives: Invalid argument nContinuousStates = 2. Expected 3.",
       [&](fmi3Instance c) {
         // The unit has three continuous states, so a count of 2 is refused instead of being
         // answered with part of the derivatives.
         double dx[2];
         return f.fmi3GetContinuousStateDerivatives(c, dx, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets its own initialized instance, so the error of one cannot influence the next.
    Instance3 u;
    ASSERT_EQ(u.initialize(), fmi3OK);
    u.log.clear();
    EXPECT_EQ(c.run(u.c), fmi3Error);
    const auto* record = u.log.find(c.message);
    ASSERT_NE(record, nullptr) << u.log.dump();
    EXPECT_EQ(record->status, fmi2Error);
  }
  // With no references there is nothing to refuse.
  Instance3 u;
  // C++ has no arrays of length zero, so one unused element stands in. The instance is not
  // initialized: an empty request succeeds even for a type the unit lacks.
  float none[1];
  EXPECT_EQ(api3().fmi3GetFloat32(u.c, nullptr, 0, none, 0), fmi3OK);
}

// ---- Reset and re-run; instances in threads ----

// Model exchange along a fixed path of 50 points after the initialization: the derivatives at
// every point and the event indicators at the last.
std::vector<double> sampledRun(Instance3& u) {
  const auto& f = api3();
  std::vector<double> out;
  // The order matters: initialization, event iteration, then Continuous-Time Mode, and the first
  // failure skips the rest. ASSERT cannot be used in a function that returns a value, so the
  // failure is recorded and the empty vector tells the caller.
  if (u.initialize() != fmi3OK || u.updateDiscreteStates() < 0 || f.fmi3EnterContinuousTimeMode(u.c) != fmi3OK) {
    ADD_FAILURE() << u.log.dump();
    return out;
  }
  double x[3], dx[3], z[15];
  EXPECT_EQ(f.fmi3GetContinuousStates(u.c, x, 3), fmi3OK);
  for (int k = 1; k <= 50; ++k) {
    // Time is computed from k and not summed up, ending at 50 * 1e-7 = 5e-6 s.
    EXPECT_EQ(f.fmi3SetTime(u.c, k * 1e-7), fmi3OK);
    // The path is prescribed, not integrated: the first state grows by 1e-4 per point, 5e-3 in
    // all, and the derivatives never feed back into it. Two runs therefore get identical inputs,
    // and any difference comes from the instance.
    x[0] += 1e-4;
    EXPECT_EQ(f.fmi3SetContinuousStates(u.c, x, 3), fmi3OK);
    EXPECT_EQ(f.fmi3GetContinuousStateDerivatives(u.c, dx, 3), fmi3OK);
    out.insert(out.end(), dx, dx + 3);
  }
  EXPECT_EQ(f.fmi3GetEventIndicators(u.c, z, 15), fmi3OK);
  // A complete run holds 50 * 3 derivatives and 15 indicators, 165 values.
  out.insert(out.end(), z, z + 15);
  return out;
}

TEST(Fmi3Lifecycle, ResetAndRerunGiveTheSameResult) {
  Instance3Options o;
  o.loggingOn = false;
  Instance3 u(o);
  const std::vector<double> first = sampledRun(u);
  // A failed run returns an empty vector, and two of those would compare equal, so the reference
  // must hold values before anything is compared with it.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(api3().fmi3Terminate(u.c), fmi3OK);
  EXPECT_EQ(api3().fmi3Reset(u.c), fmi3OK);
  // Vector equality compares the doubles exactly, without a tolerance, so anything left over from
  // the first run that alters a value shows up. This reset starts from Terminated, the next one
  // from Continuous-Time Mode.
  EXPECT_EQ(sampledRun(u), first);
  // A reset from the middle of a run as well.
  EXPECT_EQ(api3().fmi3Reset(u.c), fmi3OK);
  EXPECT_EQ(sampledRun(u), first);
}

// Run under ThreadSanitizer too (the Concurrency suite).
TEST(Concurrency, Fmi3InstancesInEightThreadsGiveTheLoneResult) {
  Instance3Options o;
  o.loggingOn = false;
  Instance3 lone(o);
  // The reference is computed before any thread starts, so it comes from an instance that ran
  // alone.
  const std::vector<double> expected = sampledRun(lone);
  ASSERT_FALSE(expected.empty());
  // The vector has its full size before the threads start, so its elements never move. Each thread
  // writes only to its own element and merely reads the shared options, which is why no lock is
  // needed.
  std::vector<std::vector<double>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&result, &o] {
      // Three rounds per thread make 24 instances, created and freed while the other threads are
      // working. Each round overwrites the result, so only the last one is compared.
      for (int round = 0; round < 3; ++round) {
        Instance3 u(o);
        result = sampledRun(u);
      }
    });
  // All threads are joined before the results are read; without that, the comparison would race
  // with their writes.
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
