// Instance lifecycle through the loaded library: instantiation checks and failures, the
// call-sequence masks of both kinds, the unsupported functions, reset, release, memory and
// thread binding.
#include <malloc.h>
#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "blackbox/euler_cycle.h"
#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::CountingAllocator;
using blackbox::Instance;
using blackbox::kGuid;
using blackbox::LogRecord;
using blackbox::Recorder;

// ---- Instantiation ----

// The messages that report a failure (status Error or worse).
std::vector<LogRecord> errorRecords(const Recorder& log) {
  std::vector<LogRecord> failures;
  // The comparison relies on the order of fmi2Status, in which OK, Warning and Discard come before
  // Error.
  for (const auto& record : log.records)
    if (record.status >= fmi2Error) failures.push_back(record);
  return failures;
}

// One refused instantiation: the arguments to pass, which callbacks to null out, and the log
// message to expect.
struct InstantiateFailure {
  const char* label;
  const char* name;
  std::optional<std::string> guid;  // nullopt: a null GUID
  bool dropAllocate;
  bool dropFree;
  std::string message;  // empty: any message
};

// Checks three things for each refused call: no component comes back, the importer's allocator
// holds as much as before, and exactly one error record was logged.
TEST(Instantiate, RefusedArgumentsLogOnceAndLeaveNothingBehind) {
  const std::string guid = kGuid;
  // The row with an empty name also has a wrong GUID and expects the name message, which fixes the
  // order of the two checks. The prefix and the extended GUID show that the whole string has to
  // match, not just its beginning.
  const InstantiateFailure cases[] = {
      {"no freeMemory", "a", guid, false, true, "fmi2Instantiate: Missing callback function."},
      {"no allocateMemory", "a", guid, true, false, "fmi2Instantiate: Missing callback function."},
      {"empty name before GUID", "", "{wrong}", false, false, "fmi2Instantiate: Missing instance name."},
      {"null name", nullptr, guid, false, false, "fmi2Instantiate: Missing instance name."},
      {"wrong GUID", "a", "{wrong}", false, false, "fmi2Instantiate: Wrong GUID {wrong}. Expected " + guid + "."},
      {"null GUID", "a", std::nullopt, false, false, "fmi2Instantiate: Wrong GUID (null). Expected " + guid + "."},
      {"GUID prefix", "a", guid.substr(0, 37), false, false, ""},
      {"GUID with more", "a", guid + "x", false, false, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    Recorder log;
    fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
    if (testCase.dropAllocate) callbacks.allocateMemory = nullptr;
    if (testCase.dropFree) callbacks.freeMemory = nullptr;
    // The allocator is shared by the whole process, so the test compares against a count taken
    // just before the call instead of expecting zero.
    const size_t before = CountingAllocator::get().outstanding();
    fmi2Component c = api().fmi2Instantiate(testCase.name, fmi2ModelExchange,
                                            testCase.guid ? testCase.guid->c_str() : nullptr,
                                            blackbox::resourcesUri().c_str(), &callbacks, fmi2False, fmi2True);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(CountingAllocator::get().outstanding(), before);
    // This has to be an ASSERT, because the checks below index the first record.
    ASSERT_EQ(log.records.size(), 1u) << log.dump();
    if (!testCase.message.empty()) {
      EXPECT_EQ(log.records[0].message, testCase.message);
    }
    EXPECT_EQ(log.records[0].category, "error");
    EXPECT_EQ(log.records[0].status, fmi2Error);
  }
}

// With no logger there is nowhere to report to, so the null result is the only sign of the
// refusal.
TEST(Instantiate, NullLoggerOrCallbacksReturnNullSilently) {
  fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(nullptr);
  callbacks.logger = nullptr;
  // Counts allocations made, not blocks still held, so that even a block allocated and given back
  // before the refusal would show up.
  const size_t allocations = CountingAllocator::get().allocations();
  EXPECT_EQ(api().fmi2Instantiate("a", fmi2ModelExchange, kGuid, "", &callbacks, fmi2False, fmi2True), nullptr);
  EXPECT_EQ(api().fmi2Instantiate("a", fmi2ModelExchange, kGuid, "", nullptr, fmi2False, fmi2True), nullptr);
  EXPECT_EQ(CountingAllocator::get().allocations(), allocations);
}

// An unusable location does not prevent instantiation. The record has the warning category but the
// status fmi2OK, so a filter on status alone would not find it.
TEST(Instantiate, UnresolvableResourceLocationOnlyWarns) {
  // The upper-case scheme is expected to be reported as unknown just like http. The cast gives the
  // null entry the same type as the literals, which the braced list needs to deduce its element
  // type.
  for (const char* location : {"http://example.org/res", "FILE:/tmp", static_cast<const char*>(nullptr)}) {
    Recorder log;
    fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
    fmi2Component c =
        api().fmi2Instantiate("a", fmi2ModelExchange, kGuid, location, &callbacks, fmi2False, fmi2True);
    ASSERT_NE(c, nullptr) << log.dump();
    // A null location is printed as (null), so the expected text has to substitute it too.
    const std::string expected =
        std::string("fmi2Instantiate: Ignoring unknown resource URI: ") + (location ? location : "(null)");
    const auto* warning = log.find(expected);
    ASSERT_NE(warning, nullptr) << log.dump();
    EXPECT_EQ(warning->category, "logStatusWarning");
    EXPECT_EQ(warning->status, fmi2OK);
    EXPECT_NE(log.find(std::string("fmi2Instantiate: GUID=") + kGuid), nullptr);
    api().fmi2FreeInstance(c);
  }
}

// A missing, unreadable or malformed info file fails the instantiation with one message that
// names the file and says what was wrong with it.
TEST(Instantiate, MissingOrBrokenInfoFileFailsWithItsNameAndReason) {
  const struct {
    const char* label;
    const char* content;  // null: no file; "<dir>": a directory in its place
    const char* reason;   // after "<file>: "
  } cases[] = {
      {"no file", nullptr, "Failed to open file <file> for reading: No such file or directory"},
      {"directory", "<dir>", "Failed to open file <file> for reading: Is a directory"},
      {"empty", "", "Failed to read file data: <file>"},
      {"cut short", "{\"format\":",
       "Failed to read model info file <file>: JSON string value Transformational debugger info expected, got: "},
      {"not json", "not json at all", "Failed to read model info file <file>: Expected '{', got: not json at all"},
      {"wrong format", "{\"format\":\"Transformational debugger inf0\",\"version\":1}",
       "Failed to read model info file <file>: JSON string value Transformational debugger info expected, got: "
       "\"Transformational de"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    // The row with null content relies on this directory starting without an info file.
    blackbox::TempResources resources(false);
    // The conversion to std::string compares the text; comparing the two pointers would not.
    if (testCase.content != nullptr && std::string(testCase.content) == "<dir>")
      resources.makeDirectory("Zarnivo_info.json");
    else if (testCase.content != nullptr)
      resources.write("Zarnivo_info.json", testCase.content);
    const std::string file = resources.path() + "/Zarnivo_info.json";
    std::string reason = testCase.reason;
    // Replaces every marker, searching from the start each time. The loop ends because the
    // inserted path does not itself contain the marker.
    for (size_t at = reason.find("<file>"); at != std::string::npos; at = reason.find("<file>"))
      reason.replace(at, 6, file);
    // With logging on as well: the set-up traces come, but the failure is still one message.
    for (const fmi2Boolean loggingOn : {fmi2False, fmi2True}) {
      Recorder log;
      fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
      const size_t before = CountingAllocator::get().outstanding();
      // Capturing has to be paired with GetCapturedStdout before the next round, because only one
      // capture of standard output can be active at a time.
      testing::internal::CaptureStdout();  // the reader's own report goes to standard output
      fmi2Component c = api().fmi2Instantiate("a", fmi2CoSimulation, kGuid, resources.uri().c_str(), &callbacks,
                                              fmi2False, loggingOn);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(CountingAllocator::get().outstanding(), before);
      // With logging on the log also holds set-up traces, so only the records that report a
      // failure are counted.
      const auto failures = errorRecords(log);
      ASSERT_EQ(failures.size(), 1u) << log.dump();
      EXPECT_EQ(failures[0].message, "fmi2Instantiate: Could not read the model info file " + file + ": " + reason);
      EXPECT_EQ(failures[0].category, "error");
      EXPECT_EQ(failures[0].status, fmi2Error);
    }
  }
}

// Walks through the allocations of an instantiation one by one, refusing a different one each
// time, so that the clean-up after each partial set-up is exercised.
TEST(Instantiate, EveryFailedAllocationIsReportedAndReleased) {
  // With the default settings and with the CVODE integrator, whose record is one more allocation.
  blackbox::TempResources cvode;
  // This flags file selects the CVODE integrator for the second pass of the loop.
  cvode.write("Zarnivo_flags.json", "{\"s\":\"cvode\"}");
  for (const std::string& resources : {blackbox::resourcesUri(), cvode.uri()}) {
    SCOPED_TRACE(resources);
    // Refuse the first, second, ... importer allocation until instantiation needs no more.
    bool through = false;
    // The bound of 200 only keeps the test from running forever; reaching it without a successful
    // instantiation fails the check after the loop.
    for (size_t refuse = 1; refuse < 200 && !through; ++refuse) {
      SCOPED_TRACE(refuse);
      Recorder log;
      fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
      const size_t before = CountingAllocator::get().outstanding();
      // The refusal counts from here, so the allocations of earlier rounds have to be subtracted
      // below.
      const size_t start = CountingAllocator::get().allocations();
      CountingAllocator::get().failAllocation(refuse);
      fmi2Component c =
          api().fmi2Instantiate("a", fmi2CoSimulation, kGuid, resources.c_str(), &callbacks, fmi2False, fmi2True);
      // Disarms the refusal before anything else runs, so that it cannot hit a later allocation
      // when this instantiation needed fewer.
      CountingAllocator::get().failAllocation(0);
      // True if the instantiation got as far as the allocation to be refused; a refused request
      // counts as well. If it needs 12 allocations, refusing number 12 gives 12 >= 12 and must
      // fail, while refusing number 13 gives 12 >= 13, so nothing was refused and it must succeed.
      const bool refused = CountingAllocator::get().allocations() - start >= refuse;
      if (c == nullptr) {
        EXPECT_TRUE(refused);
        // One message: the unit's "error" report, or the co-simulation solver set-up's own.
        const auto failures = errorRecords(log);
        ASSERT_EQ(failures.size(), 1u) << log.dump();
        // Only the prefix is compared, since the rest of the message depends on which allocation
        // was refused.
        EXPECT_EQ(failures[0].message.rfind("fmi2Instantiate: ", 0), 0u) << failures[0].message;
        EXPECT_TRUE(failures[0].category == "error" || failures[0].category == "logStatusError") << log.dump();
        EXPECT_EQ(failures[0].status, fmi2Error);
      } else {
        // An instance returned although an allocation was refused would mean that the unit ignored
        // a null block.
        EXPECT_FALSE(refused) << log.dump();
        api().fmi2FreeInstance(c);
      }
      // Holds on both paths: after a failure the unit has cleaned up by itself, after a success
      // the release above did it.
      EXPECT_EQ(CountingAllocator::get().outstanding(), before);
      through = !refused;  // every allocation of an instantiation has been refused once
    }
    EXPECT_TRUE(through) << "instantiation never got through";
  }
}

// ---- Call-sequence masks ----

enum class Reach { Instantiated, Initialization, Event, ContinuousTime, Terminated };

// Drives a new instance forward to the wanted state, going through the earlier ones and returning
// as soon as it is there. It returns void because the ASSERT macros need that; a failed one leaves
// only this function, and the caller goes on.
void reach(Instance& unit, Reach state) {
  const auto& f = api();
  if (state == Reach::Instantiated) return;
  ASSERT_EQ(f.fmi2EnterInitializationMode(unit.c), fmi2OK) << unit.log.dump();
  if (state == Reach::Initialization) return;
  ASSERT_EQ(f.fmi2ExitInitializationMode(unit.c), fmi2OK) << unit.log.dump();
  if (state == Reach::Event) return;
  // Continuous-Time Mode is entered straight from Event Mode, without an event iteration in
  // between.
  ASSERT_EQ(f.fmi2EnterContinuousTimeMode(unit.c), fmi2OK);
  if (state == Reach::ContinuousTime) return;
  ASSERT_EQ(f.fmi2Terminate(unit.c), fmi2OK);
}

// The wording has to match the unit's own state names letter for letter, because the expected
// refusal message is built from it.
const char* stateText(Reach state) {
  switch (state) {
    case Reach::Instantiated: return "Instantiated";
    case Reach::Initialization: return "Initialization Mode";
    case Reach::Event: return "Event Mode";
    case Reach::ContinuousTime: return "Continuous-Time Mode";
    case Reach::Terminated: return "Terminated";
  }
  // Not reached for the listed states; it gives the function a return value on the path after the
  // switch.
  return "";
}

// One row of the call-sequence table. The function name is used both as the trace label and inside
// the expected message, so it has to be the exact API name.
struct MaskCase {
  const char* function;
  Reach state;
  bool allowedForModelExchange;
  bool allowedForCoSimulation;
  std::function<fmi2Status(fmi2Component)> call;
};

// This helper and the ones below supply fixed, minimal arguments, so that functions with different
// signatures fit the single call type of MaskCase.
fmi2Status setInteger(fmi2Component c) {
  const fmi2ValueReference vr = 1;
  const fmi2Integer value = 2;
  return api().fmi2SetInteger(c, &vr, 1, &value);
}
// Also used outside the table, with a null instance and after a failed reset.
fmi2Status getReal(fmi2Component c) {
  const fmi2ValueReference vr = 0;
  double value = 0;
  return api().fmi2GetReal(c, &vr, 1, &value);
}
fmi2Status newDiscreteStates(fmi2Component c) {
  fmi2EventInfo info{};
  return api().fmi2NewDiscreteStates(c, &info);
}
fmi2Status setupExperiment(fmi2Component c) { return api().fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0); }
fmi2Status terminate(fmi2Component c) { return api().fmi2Terminate(c); }
fmi2Status setTime(fmi2Component c) { return api().fmi2SetTime(c, 0.0); }
// The two outputs are required by the signature and are dropped; the callers look only at the
// status.
fmi2Status completedStep(fmi2Component c) {
  fmi2Boolean enter = 0, stop = 0;
  return api().fmi2CompletedIntegratorStep(c, fmi2True, &enter, &stop);
}
fmi2Status derivatives(fmi2Component c) {
  double dx[3];
  return api().fmi2GetDerivatives(c, dx, 3);
}

// Runs each row for both kinds, 11 rows giving 22 instances. Each combination needs its own
// instance, because a refused call leaves it in the Error state and would spoil the next row.
TEST(CallSequence, MasksOfBothKinds) {
  const MaskCase cases[] = {
      {"fmi2SetupExperiment", Reach::Initialization, false, true, setupExperiment},
      {"fmi2Terminate", Reach::Instantiated, false, true, terminate},
      {"fmi2Terminate", Reach::Event, true, true, terminate},
      {"fmi2GetReal", Reach::Instantiated, false, true, getReal},
      {"fmi2GetReal", Reach::Terminated, true, true, getReal},
      {"fmi2SetInteger", Reach::ContinuousTime, false, true, setInteger},
      {"fmi2SetInteger", Reach::Terminated, false, false, setInteger},
      {"fmi2NewDiscreteStates", Reach::ContinuousTime, false, true, newDiscreteStates},
      {"fmi2SetTime", Reach::Initialization, false, true, setTime},
      {"fmi2CompletedIntegratorStep", Reach::Event, false, true, completedStep},
      {"fmi2GetDerivatives", Reach::Initialization, false, true, derivatives},
  };
  for (const auto& testCase : cases) {
    for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
      SCOPED_TRACE(std::string(testCase.function) + " in " + stateText(testCase.state) +
                   (type == fmi2ModelExchange ? " (model exchange)" : " (co-simulation)"));
      Instance unit(type);
      ASSERT_NE(unit.c, nullptr) << unit.log.dump();
      reach(unit, testCase.state);
      // Drops the records of the way to this state, so that only the tested call can produce the
      // message searched for.
      unit.log.clear();
      const bool allowed = type == fmi2ModelExchange ? testCase.allowedForModelExchange : testCase.allowedForCoSimulation;
      const fmi2Status status = testCase.call(unit.c);
      // For fmi2SetTime in Initialization Mode this gives "fmi2SetTime: Illegal call sequence.
      // fmi2SetTime is not allowed in Initialization Mode state."
      const std::string refusal = std::string(testCase.function) + ": Illegal call sequence. " + testCase.function +
                                  " is not allowed in " + stateText(testCase.state) + " state.";
      if (allowed) {
        // The check passed; evaluating the model before initialization may still fail on its own.
        EXPECT_EQ(unit.log.find(refusal), nullptr) << unit.log.dump();
      } else {
        EXPECT_EQ(status, fmi2Error);
        const auto* message = unit.log.find(refusal);
        ASSERT_NE(message, nullptr) << unit.log.dump();
        EXPECT_EQ(message->category, "logStatusError");
        EXPECT_EQ(message->status, fmi2Error);
        // The instance is now in Error: model exchange accepts only getters, reset and release.
        if (type == fmi2ModelExchange) {
          EXPECT_EQ(api().fmi2EnterEventMode(unit.c), fmi2Error);
          EXPECT_NE(unit.log.find("fmi2EnterEventMode: Illegal call sequence. fmi2EnterEventMode is not allowed in "
                                  "Error state."),
                    nullptr);
        }
        // Reading the states has to work in the Error state for both kinds.
        double x[3];
        EXPECT_EQ(api().fmi2GetContinuousStates(unit.c, x, 3), fmi2OK) << unit.log.dump();
      }
    }
  }
}

// The status and the message are separate: leaving the error category out of the enabled list
// removes the message, but the call is still refused.
TEST(CallSequence, RefusalIsSilentWithoutTheErrorCategory) {
  // Logging starts switched off, so the only category active later is the one enabled below.
  Instance unit(fmi2ModelExchange, false);
  const fmi2String categories[] = {"logFmi2Call"};
  ASSERT_EQ(api().fmi2SetDebugLogging(unit.c, fmi2True, 1, categories), fmi2OK);
  unit.log.clear();
  // Terminate is not allowed for model exchange in the Instantiated state, which makes it a
  // refusal that needs no preparation.
  EXPECT_EQ(terminate(unit.c), fmi2Error);
  EXPECT_FALSE(unit.log.contains("Illegal call sequence")) << unit.log.dump();
}

TEST(CallSequence, NullInstanceIsRefusedEverywhere) {
  const auto& f = api();
  // Returns nothing, so the check is simply that the process survives the call.
  f.fmi2FreeInstance(nullptr);
  EXPECT_EQ(f.fmi2ExitInitializationMode(nullptr), fmi2Error);
  EXPECT_EQ(f.fmi2EnterInitializationMode(nullptr), fmi2Error);
  EXPECT_EQ(f.fmi2Reset(nullptr), fmi2Error);
  EXPECT_EQ(f.fmi2SetDebugLogging(nullptr, fmi2True, 0, nullptr), fmi2Error);
  EXPECT_EQ(f.fmi2DoStep(nullptr, 0, 1e-5, fmi2True), fmi2Error);
  EXPECT_EQ(getReal(nullptr), fmi2Error);
}

// Calls each function on an instance of its own, since the first refusal already moves the
// instance to the Error state.
TEST(Unsupported, AlwaysErrorWithItsOwnName) {
  struct Case {
    const char* name;
    std::function<fmi2Status(fmi2Component)> call;
  };
  const Case cases[] = {
      {"fmi2GetRealOutputDerivatives",
       [](fmi2Component c) {
         const fmi2ValueReference vr = 0;
         const fmi2Integer order = 1;
         fmi2Real value = 0;
         return api().fmi2GetRealOutputDerivatives(c, &vr, 1, &order, &value);
       }},
      // A model-exchange instance has no step status.
      {"fmi2GetStatus",
       [](fmi2Component c) {
         fmi2Status status = fmi2OK;
         return api().fmi2GetStatus(c, fmi2DoStepStatus, &status);
       }},
      {"fmi2CancelStep", [](fmi2Component c) { return api().fmi2CancelStep(c); }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Instance unit;
    ASSERT_NE(unit.c, nullptr);
    EXPECT_EQ(testCase.call(unit.c), fmi2Error);
    const LogRecord* message = unit.log.find(std::string(testCase.name) + ": Function not implemented.");
    ASSERT_NE(message, nullptr) << unit.log.dump();
    EXPECT_EQ(message->category, "logStatusError");
    // The instance is now in Error: a call of Instantiated state is refused and names it.
    EXPECT_EQ(api().fmi2SetupExperiment(unit.c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2Error);
    EXPECT_TRUE(unit.log.contains("fmi2SetupExperiment is not allowed in Error state.")) << unit.log.dump();
  }
}

// ---- Initialization ----

TEST(Initialization, ExitTracesItsStepsInOrderAndEndsInEventMode) {
  Instance unit;
  ASSERT_NE(unit.c, nullptr) << unit.log.dump();
  // The records are compared by index below, so the traces of the instantiation have to go first.
  unit.log.clear();
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  // The order is part of the check: the success line of entering comes only after the exit call
  // has been traced.
  const char* expected[] = {
      "fmi2SetupExperiment: toleranceDefined=0 tolerance=0 startTime=0 stopTimeDefined=1 stopTime=0.001",
      "fmi2EnterInitializationMode...",
      "fmi2ExitInitializationMode...",
      "fmi2EnterInitializationMode: succeed",
      "fmi2ExitInitializationMode: succeed",
  };
  // Equal lengths have to be established before the loop indexes both lists.
  ASSERT_EQ(unit.log.records.size(), std::size(expected)) << unit.log.dump();
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(unit.log.records[i].message, expected[i]);
    EXPECT_EQ(unit.log.records[i].category, "logFmi2Call");
    EXPECT_EQ(unit.log.records[i].status, fmi2OK);
  }
  // Event Mode: the event calls are accepted, Initialization Mode calls are not.
  fmi2EventInfo info{};
  // This has to come before the refused call below, which puts the instance into the Error state,
  // where event calls are no longer accepted.
  EXPECT_EQ(api().fmi2NewDiscreteStates(unit.c, &info), fmi2OK) << unit.log.dump();
  EXPECT_EQ(api().fmi2ExitInitializationMode(unit.c), fmi2Error);
  EXPECT_NE(unit.log.find("fmi2ExitInitializationMode: Illegal call sequence. fmi2ExitInitializationMode is not "
                          "allowed in Event Mode state."),
            nullptr)
      << unit.log.dump();
}

// The importer's start time is the initial time: at 2.5e-5 s the source is at its crest (30 V)
// and the trapezoid's period count is 0 (it is -1 at time 0). A co-simulation master's first step
// then starts there.
TEST(Initialization, RunsAtTheImportersStartTime) {
  constexpr double kStart = 2.5e-5;
  const fmi2ValueReference sourceVoltage = vrOf(RV_V_v), count = vrOf(IV_trapezoidCurrent_signalSource_count);
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    SCOPED_TRACE(type == fmi2ModelExchange ? "model exchange" : "co-simulation");
    Instance unit(type);
    ASSERT_NE(unit.c, nullptr);
    ASSERT_EQ(api().fmi2SetupExperiment(unit.c, fmi2False, 0.0, kStart, fmi2True, 1e-3), fmi2OK);
    ASSERT_EQ(api().fmi2EnterInitializationMode(unit.c), fmi2OK);
    EXPECT_NEAR(unit.real(sourceVoltage), 30.0, 1e-9);  // evaluated in Initialization Mode
    ASSERT_EQ(api().fmi2ExitInitializationMode(unit.c), fmi2OK) << unit.log.dump();
    EXPECT_NEAR(unit.real(sourceVoltage), 30.0, 1e-9);
    // A start value that is neither 0 nor -1, so a call that leaves the output untouched cannot
    // pass for a right answer.
    fmi2Integer periods = -7;
    EXPECT_EQ(api().fmi2GetInteger(unit.c, &count, 1, &periods), fmi2OK);
    EXPECT_EQ(periods, 0);
    if (type == fmi2CoSimulation) {
      // One Euler step of h from the start time: x + h * der(x), with the derivatives there.
      const fmi2ValueReference vrs[6] = {0, 1, 2, 3, 4, 5};
      double before[6], after[6];
      const double h = blackbox::kStableEulerStep;
      // The derivatives have to be read before the step, because explicit Euler uses those at the
      // start of the step.
      ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, before), fmi2OK);
      ASSERT_EQ(api().fmi2DoStep(unit.c, kStart, h, fmi2True), fmi2OK) << unit.log.dump();
      ASSERT_EQ(api().fmi2GetReal(unit.c, vrs, 6, after), fmi2OK);
      // In floating point this difference need not equal h exactly, and the comparison below
      // allows only a few units in the last place.
      const double taken = (kStart + h) - kStart;  // the step as the unit computes it
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(after[i], before[i] + taken * before[3 + i]) << "state " << i;
    }
  }
}

// ---- Reset and release ----

TEST(Reset, AfterTerminateRestoresStartValuesAndKeepsMemoryFlat) {
  const fmi2ValueReference resistance = vrOf(RP_R_R);
  Instance unit;
  ASSERT_NE(unit.c, nullptr);
  // Differs from the start value 10 that is expected after the reset, so a reset that keeps old
  // parameters is noticed.
  ASSERT_EQ(unit.setReal(resistance, 20.0), fmi2OK);
  reach(unit, Reach::Terminated);
  EXPECT_EQ(unit.real(resistance), 20.0);
  // Taken with the instance fully initialized and terminated, as the level each later reset has to
  // return to.
  const size_t held = CountingAllocator::get().outstanding();
  // Each round ends in Terminated again, so that every reset starts from the same state and a leak
  // per reset would add up.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(api().fmi2Reset(unit.c), fmi2OK) << unit.log.dump();
    EXPECT_EQ(CountingAllocator::get().outstanding(), held);
    EXPECT_EQ(api().fmi2EnterInitializationMode(unit.c), fmi2OK);  // only allowed in Instantiated
    // Read in Initialization Mode because a model-exchange instance refuses fmi2GetReal while
    // Instantiated.
    EXPECT_EQ(unit.real(resistance), 10.0);
    ASSERT_EQ(api().fmi2ExitInitializationMode(unit.c), fmi2OK);
    ASSERT_EQ(api().fmi2Terminate(unit.c), fmi2OK);
  }
}

// A reset whose set-up fails reports once and leaves an instance that only accepts another
// reset or the release; a later reset that succeeds makes it usable again.
TEST(Reset, FailedSetUpReportsOnceAndOnlyResetOrReleaseFollow) {
  blackbox::TempResources resources;
  const std::string infoFile = resources.path() + "/Zarnivo_info.json";
  std::string info;
  {
    // Keeps the valid contents for the repair later on. The block closes the stream before the
    // file is overwritten.
    std::ifstream in(infoFile, std::ios::binary);
    info.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Taken outside the inner block, so the comparison at the end also covers the release of the
  // instance and whatever the failed reset had allocated.
  const size_t before = CountingAllocator::get().outstanding();
  {
    Instance unit(fmi2ModelExchange, true, resources.uri());
    ASSERT_NE(unit.c, nullptr) << unit.log.dump();
    ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
    // Broken only after a successful instantiation, so the failure below shows that a reset reads
    // the file again.
    resources.write("Zarnivo_info.json", "not json at all");
    unit.log.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(api().fmi2Reset(unit.c), fmi2Error);
    testing::internal::GetCapturedStdout();
    const auto failures = errorRecords(unit.log);
    ASSERT_EQ(failures.size(), 1u) << unit.log.dump();
    // Only the beginning is compared: the function name, the path and the colon before the
    // reader's own reason.
    EXPECT_EQ(failures[0].message.rfind("fmi2Reset: Could not read the model info file " + infoFile + ": ", 0), 0u)
        << failures[0].message;
    EXPECT_EQ(failures[0].category, "logStatusError");
    // After the failed set-up even a getter is refused, unlike in the Error state that follows an
    // illegal call.
    EXPECT_EQ(getReal(unit.c), fmi2Error);
    EXPECT_TRUE(unit.log.contains("fmi2GetReal: ")) << unit.log.dump();
    EXPECT_EQ(api().fmi2EnterInitializationMode(unit.c), fmi2Error);

    // With the file restored, the same instance has to recover through a reset alone, without a
    // new instantiation.
    resources.write("Zarnivo_info.json", info);
    ASSERT_EQ(api().fmi2Reset(unit.c), fmi2OK) << unit.log.dump();
    EXPECT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
    EXPECT_EQ(getReal(unit.c), fmi2OK);
  }
  EXPECT_EQ(CountingAllocator::get().outstanding(), before);
}

// The explicit release lets the balance be checked inside the loop, after each kind, before the
// wrapper itself goes out of scope.
TEST(Release, EveryImporterAllocationComesBack) {
  const size_t before = CountingAllocator::get().outstanding();
  for (const fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
    Instance unit(type);
    ASSERT_NE(unit.c, nullptr);
    unit.initialize();
    unit.release();
    EXPECT_EQ(CountingAllocator::get().outstanding(), before);
  }
  EXPECT_EQ(CountingAllocator::get().foreignFrees(), 0u);
}

// Frees one of two live instances and then keeps using the other, which would fail if they shared
// memory or if the release tore down common state.
TEST(Release, TwoLiveInstancesFreedInEitherOrder) {
  for (const bool firstGoesFirst : {true, false}) {
    // Held by pointer so that either one can be destroyed early; scope order alone would allow
    // only one order.
    auto a = std::make_unique<Instance>(fmi2ModelExchange, true, blackbox::resourcesUri(), "a");
    auto b = std::make_unique<Instance>(fmi2CoSimulation, true, blackbox::resourcesUri(), "b");
    // Different values make a mix-up of the two instances visible.
    ASSERT_EQ(a->setReal(vrOf(RP_R_R), 11.0), fmi2OK);
    ASSERT_EQ(b->setReal(vrOf(RP_R_R), 12.0), fmi2OK);
    ASSERT_EQ(a->initialize(), fmi2OK);
    ASSERT_EQ(b->initialize(), fmi2OK);
    (firstGoesFirst ? a : b).reset();
    // The freed pointer is null by now, so the other one has to be chosen: b with 12 when a went
    // first, otherwise a with 11.
    Instance& survivor = firstGoesFirst ? *b : *a;
    EXPECT_EQ(survivor.real(vrOf(RP_R_R)), firstGoesFirst ? 12.0 : 11.0);
    // Depending on the order the survivor is of either kind; these calls are used for the
    // co-simulation instance as well.
    EXPECT_EQ(survivor.settleEvents(), fmi2OK) << survivor.log.dump();
    double dx[3];
    EXPECT_EQ(api().fmi2GetDerivatives(survivor.c, dx, 3), fmi2OK) << survivor.log.dump();
  }
}

// Bytes of the process heap in use. Under a sanitizer malloc is the sanitizer's own, which
// mallinfo2 does not see: ask the sanitizer.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // The fields of mallinfo2 are size_t, so they do not wrap for heaps beyond 2 GiB as the int
  // fields of mallinfo do.
  return mallinfo2().uordblks;
#endif
}

TEST(Release, ManyCyclesKeepTheHeapFlat) {
  const size_t before = CountingAllocator::get().outstanding();
  // The recorder is local and logging is off, so the test itself does not collect memory from
  // cycle to cycle.
  auto cycle = [] {
    Recorder log;
    fmi2CallbackFunctions callbacks = testing_importer::callbacksFor(&log);
    fmi2Component c = api().fmi2Instantiate("cycle", fmi2CoSimulation, kGuid, blackbox::resourcesUri().c_str(),
                                            &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr);
    api().fmi2FreeInstance(c);
  };
  for (int i = 0; i < 100; ++i) cycle();
  // Measured after 100 cycles, so that memory allocated once on first use, by the unit or by the C
  // library, is not taken for a leak.
  const size_t heapAfterWarmUp = heapInUse();
  // A measure that reads zero in each call would make the comparison at the end pass without
  // showing anything.
  ASSERT_GT(heapAfterWarmUp, 0u) << "no measure of the heap in this build";
  // The allowed growth of 262144 bytes spread over 10000 cycles is about 26 bytes per cycle.
  for (int i = 0; i < 10000; ++i) cycle();
  EXPECT_EQ(CountingAllocator::get().outstanding(), before);
  // A leak of even a few bytes per cycle would add up to far more than this.
  EXPECT_LT(heapInUse(), heapAfterWarmUp + 256 * 1024);
}

// ---- Thread binding ----

// The unit's thread key, created first: before any instantiation the key variable holds no key.
pthread_key_t threadKey() {
  // Has to run before the key is read in the next line, and so before the first use of the key in
  // a test.
  api().symbol<void()>("mrv_init_nogc")();
  // The symbol is a variable, not a function: the lookup gives its address and the key is read
  // through it.
  return *api().symbol<pthread_key_t>("mrv_thread_data_key");
}

// Thread-specific values exist per thread, so the binding has to be checked on the creating thread
// and on the worker separately.
TEST(ThreadBinding, InstanceCreatedHereRunsOnAnotherThreadAndLeavesNoBinding) {
  Instance unit;
  ASSERT_NE(unit.c, nullptr);
  EXPECT_EQ(pthread_getspecific(threadKey()), nullptr);  // instantiate restored "nothing bound"
  // Written by the worker and read here only after the join, which orders the two accesses, so no
  // lock is needed.
  fmi2Status status = fmi2Error;
  std::thread worker([&] {
    status = unit.initialize();
    if (status == fmi2OK) status = unit.settleEvents();
    double dx[3];
    if (status == fmi2OK) status = api().fmi2GetDerivatives(unit.c, dx, 3);
    // Reads the worker's own slot, which the calls above must have left as empty as they found it.
    EXPECT_EQ(pthread_getspecific(threadKey()), nullptr);
  });
  worker.join();
  EXPECT_EQ(status, fmi2OK) << unit.log.dump();
  // Releases on the creating thread an instance that was last used on another one.
  unit.release();
  EXPECT_EQ(pthread_getspecific(threadKey()), nullptr);
}

// Gives both instances the same work at the same time. Instance, trace and status are separate for
// each thread, so whatever they could disturb in each other lies inside the unit.
TEST(ThreadBinding, TwoInstancesRunInTwoThreadsAtOnce) {
  Instance a(fmi2ModelExchange, true, blackbox::resourcesUri(), "a");
  Instance b(fmi2ModelExchange, true, blackbox::resourcesUri(), "b");
  ASSERT_NE(a.c, nullptr);
  ASSERT_NE(b.c, nullptr);
  auto run = [](Instance* unit, std::vector<double>* trace, fmi2Status* status) {
    *status = unit->initialize();
    if (*status == fmi2OK) *status = unit->settleEvents();
    double dx[3];
    // Moves only the time, from 0 to 1.99e-8 s in 200 points, and leaves the states alone; the
    // loop ends at the first failure.
    for (int k = 0; k < 200 && *status == fmi2OK; ++k) {
      *status = api().fmi2SetTime(unit->c, k * 1e-10);
      if (*status == fmi2OK) *status = api().fmi2GetDerivatives(unit->c, dx, 3);
      trace->push_back(dx[0]);
    }
  };
  std::vector<double> traceA, traceB;
  fmi2Status statusA = fmi2Error, statusB = fmi2Error;
  std::thread first(run, &a, &traceA, &statusA);
  std::thread second(run, &b, &traceB, &statusB);
  first.join();
  second.join();
  EXPECT_EQ(statusA, fmi2OK) << a.log.dump();
  EXPECT_EQ(statusB, fmi2OK) << b.log.dump();
  // Compared exactly, without a tolerance: the same calls on equal instances have to give the same
  // numbers whatever the other thread does.
  EXPECT_EQ(traceA, traceB);
  // A record under the wrong name would mean that one thread logged through the other's instance.
  for (const auto& record : a.log.records) EXPECT_EQ(record.instance, "a");
  for (const auto& record : b.log.records) EXPECT_EQ(record.instance, "b");
}

// Whole lifetimes on several threads at once, both kinds: instantiation, initialization (which
// sets a process-wide flag on first use), stepping, reset and release overlap.
TEST(ThreadBinding, WholeLifetimesOnSeveralThreadsAtOnce) {
  // Even numbers run model exchange and odd ones co-simulation, so four threads give two of each
  // kind, and the traces can be compared in pairs.
  constexpr int kThreads = 4;
  // Workers report through a string instead of a fatal assertion, which would end only the lambda;
  // the main thread checks the strings after the joins.
  auto life = [](int id, std::vector<double>* trace, std::string* failure) {
    const fmi2Type type = id % 2 == 0 ? fmi2ModelExchange : fmi2CoSimulation;
    Instance unit(type, true, blackbox::resourcesUri(), "worker");
    // The first round uses the new instance, the second resets and initializes the same one again.
    for (int round = 0; round < 2 && failure->empty(); ++round) {
      // The order matters: the null test guards the calls after it, the reset is skipped in round
      // 0, and initialization needs the state that instantiation or reset leaves.
      if (unit.c == nullptr || (round > 0 && api().fmi2Reset(unit.c) != fmi2OK) || unit.initialize() != fmi2OK) {
        *failure = "initialize: " + unit.log.dump();
        return;
      }
      double values[3] = {0, 0, 0};
      if (type == fmi2ModelExchange) {
        if (unit.settleEvents() != fmi2OK || api().fmi2SetTime(unit.c, 1e-6) != fmi2OK ||
            api().fmi2GetDerivatives(unit.c, values, 3) != fmi2OK)
          *failure = "derivatives: " + unit.log.dump();
      } else {
        const double h = blackbox::kStableEulerStep;
        // The communication points k * h start again at 0 in the second round, which fits only
        // because the reset took the instance back to its start.
        for (int k = 0; k < 20 && failure->empty(); ++k)
          if (api().fmi2DoStep(unit.c, k * h, h, fmi2True) != fmi2OK) *failure = "doStep: " + unit.log.dump();
        const fmi2ValueReference states[3] = {0, 1, 2};
        if (api().fmi2GetReal(unit.c, states, 3, values) != fmi2OK) *failure = "states: " + unit.log.dump();
      }
      // Adds three values per round, derivatives for model exchange and states for co-simulation,
      // so a complete trace has six.
      trace->insert(trace->end(), values, values + 3);
    }
  };
  // Both arrays have their full size before a thread starts, and each worker writes only to its
  // own elements, so they need no lock.
  std::vector<double> traces[kThreads];
  std::string failures[kThreads];
  std::vector<std::thread> workers;
  for (int id = 0; id < kThreads; ++id) workers.emplace_back(life, id, &traces[id], &failures[id]);
  for (auto& worker : workers) worker.join();
  for (int id = 0; id < kThreads; ++id) EXPECT_EQ(failures[id], "") << "thread " << id;
  // Compares threads of the same kind only, since the two kinds record different quantities.
  EXPECT_EQ(traces[0], traces[2]);
  EXPECT_EQ(traces[1], traces[3]);
  EXPECT_NE(traces[1][0], 0.0);  // the co-simulation steps moved the inductor current
}

// Plays a caller that already uses the unit's thread key for a record of its own, and expects to
// find that record again after each stage.
TEST(ThreadBinding, CallersOwnBindingIsRestoredByEveryCall) {
  // Only its address matters, as a recognizable value that is not null.
  int callersRecord = 0;
  ASSERT_EQ(pthread_setspecific(threadKey(), &callersRecord), 0);
  {
    Instance unit;
    ASSERT_NE(unit.c, nullptr);
    EXPECT_EQ(pthread_getspecific(threadKey()), &callersRecord);
    EXPECT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
    EXPECT_EQ(pthread_getspecific(threadKey()), &callersRecord);
    unit.release();
    EXPECT_EQ(pthread_getspecific(threadKey()), &callersRecord);
  }
  // The address would dangle once this function returns, and other tests on this thread expect to
  // find nothing bound.
  pthread_setspecific(threadKey(), nullptr);
}

}  // namespace

// A gate trigger voltage at or below 0.65 V folds the thyristors' gate characteristic back: the
// model has no solution once a gate current passes 0.65*IGT/VGT, so initialization refuses it
// with the reason; just above 0.65 V the unit initializes.
TEST(Initialize, GateTriggerVoltageAtOrBelowTheFoldIsRefusedWithTheReason) {
  // Zero means not found, which the assertion after the loop rules out before the reference is
  // used.
  fmi2ValueReference vgt = 0;
  for (const blackbox::Variable& v : blackbox::modelVariables())
    if (v.name == "simpleTriac.VGT") vgt = v.valueReference;
  ASSERT_NE(vgt, 0u);
  // The limit itself is among the refused values, so the condition is strictly greater than 0.65
  // V; 0.66 is the accepted value closest to it.
  const struct {
    double VGT;
    fmi2Status expected;
  } cases[] = {{0.6187542038432405, fmi2Error}, {0.65, fmi2Error}, {-0.1, fmi2Error}, {0.66, fmi2OK}, {0.7, fmi2OK}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE("VGT = " + std::to_string(testCase.VGT));
    blackbox::Instance unit;
    // Setting the value succeeds even when it is out of range; the refusal comes only with the
    // initialization.
    ASSERT_EQ(unit.setReal(vgt, testCase.VGT), fmi2OK);
    EXPECT_EQ(unit.initialize(), testCase.expected) << unit.log.dump();
    // Checks both directions: the reason appears when the value is refused and is absent when it
    // is accepted.
    EXPECT_EQ(unit.log.contains("the gate trigger voltage must exceed 0.65 V"), testCase.expected != fmi2OK)
        << unit.log.dump();
  }
}
