// FMU state and its serialization through the loaded library: the six functions in every state of
// the call sequence, rollbacks that repeat the original continuation bit for bit across a triac
// firing (model exchange and co-simulation with CVODE), states moved between instances and
// between processes, and serialized bytes that are refused without changing anything.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "blackbox/implicit_euler.h"
#include "blackbox/unit_loader.h"

// The two-process test copies these entries into the environment of the child it spawns and
// appends two of its own.
extern char** environ;

namespace {

using blackbox::api;
using blackbox::CountingAllocator;
using blackbox::ImplicitEulerRun;
using blackbox::Instance;

using Bytes = std::vector<unsigned char>;

// ---- helpers ----

Bytes serialize(Instance& unit, fmi2FMUstate state) {
  // Asks for the size first and then fills a buffer of exactly that size. The checks are EXPECT,
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  size_t size = 0;
  EXPECT_EQ(api().fmi2SerializedFMUstateSize(unit.c, state, &size), fmi2OK) << unit.log.dump();
  Bytes bytes(size);
  EXPECT_EQ(api().fmi2SerializeFMUstate(unit.c, state, reinterpret_cast<fmi2Byte*>(bytes.data()), size), fmi2OK)
      << unit.log.dump();
  return bytes;
}

// The instance's whole state as bytes: equal bytes, equal instances.
Bytes snapshot(Instance& unit) {
  // Takes a state of its own and frees it again, so a test can call this before and after an
  // operation and compare the two results. Because the call-sequence state is part of the bytes, a
  // change of mode shows up as well as a change of values.
  fmi2FMUstate state = nullptr;
  EXPECT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK) << unit.log.dump();
  Bytes bytes = serialize(unit, state);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
  return bytes;
}

// Hands back the status unchecked, since some callers expect fmi2OK and others a refusal.
fmi2Status deserialize(Instance& unit, const Bytes& bytes, fmi2FMUstate* state) {
  return api().fmi2DeSerializeFMUstate(unit.c, reinterpret_cast<const fmi2Byte*>(bytes.data()), bytes.size(), state);
}

// What a run records per accepted point: time, states and a few algebraic values.
const fmi2ValueReference kRecorded[] = {vrOf(RV_L_i), vrOf(RV_simpleTriac_thyristor_vControl),
                                         vrOf(RV_simpleTriac_thyristor1_vControl), vrOf(RV_V_v),
                                         vrOf(RV_simpleTriac_thyristor_vAK), vrOf(RV_simpleTriac_idealDiode_i)};
// Six values, so a recorded point takes seven doubles with its time in front; the size checks and
// index arithmetic below count on that layout.
constexpr size_t kRecordedCount = std::size(kRecorded);

// A failing ASSERT leaves only this function and appends nothing, so the caller's vector comes out
// seven doubles short for that point.
void appendValues(Instance& unit, double time, std::vector<double>& out) {
  double v[kRecordedCount];
  ASSERT_EQ(api().fmi2GetReal(unit.c, kRecorded, kRecordedCount, v), fmi2OK) << unit.log.dump();
  out.push_back(time);
  out.insert(out.end(), v, v + kRecordedCount);
}

// Model exchange: implicit Euler steps of 1e-7 s. The gate pulse at 20 µs fires a thyristor.
constexpr double kMeStep = 1e-7;
// The state is taken 5 µs before the gate pulse, so the continuation runs 50 steps up to the
// firing and 200 beyond it.
constexpr int kMeStepsToSnapshot = 150;  // 15 µs
constexpr int kMeStepsAfter = 250;       // to 40 µs

// Expects an instance already in Continuous-Time Mode. Setting an FMU state does not tell this
// function the time, so the caller passes the start in `from`; continuations to be compared need
// the same value there. Each accepted point adds one record to the result.
std::vector<double> continueMe(Instance& unit, double from, int steps, int* events = nullptr) {
  std::vector<double> values;
  ImplicitEulerRun run;
  run.time = from;
  blackbox::runImplicitEuler(unit, kMeStep, steps, run,
                             [&](const ImplicitEulerRun& point) { appendValues(unit, point.time, values); });
  if (events != nullptr) *events = run.events;
  return values;
}

// initialize() leaves a model-exchange instance in Event Mode, and settleEvents() takes it on to
// Continuous-Time Mode. Tests wrap the call in ASSERT_NO_FATAL_FAILURE, because an ASSERT in here
// ends this helper but not the test.
void toContinuousTime(Instance& unit) {
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
}

// Co-simulation with CVODE: communication steps of 1 µs.
constexpr double kCsStep = 1e-6;

// Runs the half-open range of steps: 15 to 40 covers 15 µs to 40 µs in 25 steps. Times are
// products of the step number, not running sums, so a repeated range passes exactly the same
// doubles.
std::vector<double> continueCs(Instance& unit, int fromStep, int toStep) {
  std::vector<double> values;
  for (int k = fromStep; k < toStep; ++k) {
    // The last argument, fmi2False, tells the unit that the master may still go back to a state
    // before this point, which the rollback test does.
    const fmi2Status status = api().fmi2DoStep(unit.c, k * kCsStep, kCsStep, fmi2False);
    EXPECT_EQ(status, fmi2OK) << "step " << k << "\n" << unit.log.dump();
    // A failed step ends the run with the points recorded so far, which the callers' size or
    // equality checks then notice.
    if (status != fmi2OK) return values;
    appendValues(unit, (k + 1) * kCsStep, values);
  }
  return values;
}

// A co-simulation instance on the CVODE resources, built without arguments so that a test can make
// a second one of the same kind for the same state.
struct CvodeUnit : Instance {
  CvodeUnit() : Instance(fmi2CoSimulation, false, blackbox::cvodeResourcesUri()) {}
};

// The conducting thyristor carries amperes: the continuation crossed the firing.
bool crossesTheFiring(const std::vector<double>& values) {
  // Compares the inductor current RV_L_i of the first and last points, skipping the time at the
  // head of each record. With 250 points there are 1750 values, so the last current is at 1750 - 6
  // = 1744, which is 249 * 7 + 1. Needs at least one recorded point.
  return std::fabs(values[0 + 1]) < 1e-3 && std::fabs(values[values.size() - kRecordedCount - 1 + 1]) > 0.1;
}

// ---- the call sequence ----

// Puts an instance into one state of the call sequence.
struct StateCase {
  // Shown by SCOPED_TRACE, so a failure in the shared loop names its case.
  const char* name;
  fmi2Type type;
  // Gets a newly created instance and makes the calls that lead to the state; it returns nothing,
  // so ASSERT can be used inside.
  std::function<void(Instance&)> reach;
  int expectedMask;  // a call allowed only in this state, to see that setting the state restores it
};

// Reads a value reference that the unit answers with fmi2Error, which is how the two Error cases
// get their instance into that state.
void toError(Instance& unit) {
  const fmi2ValueReference bad = 9999;
  double value = 0;
  ASSERT_EQ(api().fmi2GetReal(unit.c, &bad, 1, &value), fmi2Error);
}

// For each case the instance is brought into its state, saved, reset and set back, and its bytes
// must equal those from before the reset. The same state then goes into a second instance, once
// directly and once through its bytes. Equal bytes show that the mode came back too, since it is
// stored in them.
TEST(FmuState, AllSixFunctionsWorkInEveryStateAndSettingRestoresTheMode) {
  const StateCase cases[] = {
      {"ME Instantiated", fmi2ModelExchange, [](Instance&) {}, 0},
      {"ME Initialization Mode", fmi2ModelExchange,
       [](Instance& u) {
         // Stops after entering Initialization Mode; initialize() would go on past it.
         ASSERT_EQ(api().fmi2SetupExperiment(u.c, fmi2False, 0, 0, fmi2True, 1e-3), fmi2OK);
         ASSERT_EQ(api().fmi2EnterInitializationMode(u.c), fmi2OK);
       },
       0},
      {"ME Event Mode", fmi2ModelExchange, [](Instance& u) { ASSERT_EQ(u.initialize(), fmi2OK); }, 0},
      {"ME Continuous-Time Mode", fmi2ModelExchange, toContinuousTime, 0},
      {"ME Terminated", fmi2ModelExchange,
       [](Instance& u) {
         toContinuousTime(u);
         ASSERT_EQ(api().fmi2Terminate(u.c), fmi2OK);
       },
       0},
      {"ME Error", fmi2ModelExchange,
       [](Instance& u) {
         toContinuousTime(u);
         toError(u);
       },
       0},
      {"CS Instantiated", fmi2CoSimulation, [](Instance&) {}, 0},
      {"CS stepping", fmi2CoSimulation,
       [](Instance& u) {
         ASSERT_EQ(u.initialize(), fmi2OK);
         ASSERT_EQ(api().fmi2DoStep(u.c, 0.0, 1e-6, fmi2True), fmi2OK) << u.log.dump();
       },
       0},
      {"CS Terminated", fmi2CoSimulation,
       [](Instance& u) {
         ASSERT_EQ(u.initialize(), fmi2OK);
         ASSERT_EQ(api().fmi2Terminate(u.c), fmi2OK);
       },
       0},
      {"CS Error", fmi2CoSimulation,
       [](Instance& u) {
         ASSERT_EQ(u.initialize(), fmi2OK);
         toError(u);
       },
       0},
  };
  for (const StateCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The resources follow the interface type, and `other` below is built the same way, because a
    // state fits only an instance of its own kind.
    Instance unit(testCase.type, true, testCase.type == fmi2CoSimulation ? blackbox::cvodeResourcesUri()
                                                                          : blackbox::resourcesUri());
    ASSERT_NE(unit.c, nullptr);
    ASSERT_NO_FATAL_FAILURE(testCase.reach(unit));
    const Bytes before = snapshot(unit);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK) << unit.log.dump();
    ASSERT_NE(state, nullptr);
    // Serialized before the reset, so these bytes can be compared with what the other instance
    // makes of them after reading them back.
    const Bytes serialized = serialize(unit, state);

    // Elsewhere in the call sequence, then back.
    Instance other(testCase.type, true, testCase.type == fmi2CoSimulation ? blackbox::cvodeResourcesUri()
                                                                           : blackbox::resourcesUri());
    // The reset moves the instance back to the start of the call sequence but must leave `state`
    // usable, as the next call sets it.
    ASSERT_EQ(api().fmi2Reset(unit.c), fmi2OK) << unit.log.dump();
    EXPECT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK) << unit.log.dump();
    EXPECT_EQ(snapshot(unit), before);
    // The same state into another instance of the same kind, and through its bytes.
    EXPECT_EQ(api().fmi2SetFMUstate(other.c, state), fmi2OK) << other.log.dump();
    EXPECT_EQ(snapshot(other), before);
    fmi2FMUstate copy = nullptr;
    ASSERT_EQ(deserialize(other, serialized, &copy), fmi2OK) << other.log.dump();
    // Reading the bytes and writing them again must lose nothing, even though another instance
    // does both.
    EXPECT_EQ(serialize(other, copy), serialized);
    EXPECT_EQ(api().fmi2FreeFMUstate(other.c, &copy), fmi2OK);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
    EXPECT_EQ(state, nullptr);
    EXPECT_FALSE(unit.log.contains("not allowed")) << unit.log.dump();
  }
}

// The state is taken right after creation, so setting it from Continuous-Time Mode goes backwards
// in the call sequence without an fmi2Reset.
TEST(FmuState, SettingAStateBringsBackItsCallSequenceState) {
  Instance unit;
  fmi2FMUstate instantiated = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &instantiated), fmi2OK);
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, instantiated), fmi2OK) << unit.log.dump();
  // Instantiated again: the experiment can be set up and the instance initialized anew.
  EXPECT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &instantiated), fmi2OK);
}

TEST(FmuState, AnInstanceThatIsNotSetUpRefusesThemAll) {
  // A reset that fails (the info file is gone) leaves only fmi2Reset and fmi2FreeInstance.
  blackbox::TempResources resources;
  Instance unit(fmi2ModelExchange, true, resources.uri());
  ASSERT_NE(unit.c, nullptr);
  // Taken while the instance still works, so the refusals below are tested with a real state and
  // not with a null one.
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  std::filesystem::remove(resources.path() + "/Zarnivo_info.json");
  ASSERT_NE(api().fmi2Reset(unit.c), fmi2OK);
  // Drops the messages of the failed reset, so that the check of the log below sees only those of
  // the six calls.
  unit.log.clear();
  fmi2FMUstate other = nullptr;
  size_t size = 0;
  unsigned char byte = 0;
  EXPECT_EQ(api().fmi2GetFMUstate(unit.c, &other), fmi2Error);
  EXPECT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2Error);
  EXPECT_EQ(api().fmi2SerializedFMUstateSize(unit.c, state, &size), fmi2Error);
  EXPECT_EQ(api().fmi2SerializeFMUstate(unit.c, state, reinterpret_cast<fmi2Byte*>(&byte), 1), fmi2Error);
  EXPECT_EQ(api().fmi2DeSerializeFMUstate(unit.c, reinterpret_cast<fmi2Byte*>(&byte), 1, &other), fmi2Error);
  // The refused release must leave the state intact, because the fresh instance frees it at the
  // end.
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2Error);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(unit.log.contains("fmi2SetFMUstate: The instance is not set up")) << unit.log.dump();
  // A null instance must give an error status as well.
  EXPECT_EQ(api().fmi2GetFMUstate(nullptr, &other), fmi2Error);
  // The state outlives the instance's trouble: another instance releases it.
  Instance fresh;
  EXPECT_EQ(api().fmi2FreeFMUstate(fresh.c, &state), fmi2OK);
}

TEST(FmuState, TakingAStateIntoAnExistingOneReusesItsMemory) {
  Instance unit;
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  const fmi2FMUstate first = state;
  // Moves the instance on, so that the second fmi2GetFMUstate has new values to store in the old
  // memory.
  continueMe(unit, 0.0, 5);
  // Read directly before the call under test; snapshot() takes a state of its own and therefore
  // comes only after the count has been compared.
  const size_t allocations = CountingAllocator::get().allocations();
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  EXPECT_EQ(state, first);
  EXPECT_EQ(CountingAllocator::get().allocations(), allocations);
  const Bytes now = snapshot(unit);
  // The reused state must hold the present values and not those of the first taking.
  EXPECT_EQ(serialize(unit, state), now);
  // Freeing a null state is no error; a freed state becomes null.
  fmi2FMUstate none = nullptr;
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &none), fmi2OK);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, nullptr), fmi2OK);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
  EXPECT_EQ(state, nullptr);
}

// ---- rollbacks ----

TEST(FmuState, ModelExchangeRollbackRepeatsTheContinuationAcrossAFiring) {
  Instance unit(fmi2ModelExchange, false);
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  continueMe(unit, 0.0, kMeStepsToSnapshot);
  // Computed once and passed to all three continuations, so their recorded times start from the
  // same double.
  const double t1 = kMeStepsToSnapshot * kMeStep;
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  int events = 0;
  const std::vector<double> first = continueMe(unit, t1, kMeStepsAfter, &events);
  // 250 points of seven doubles make 1750 values; a shorter vector means that points or their
  // values are missing.
  ASSERT_EQ(first.size(), kMeStepsAfter * (kRecordedCount + 1));
  EXPECT_TRUE(crossesTheFiring(first));
  EXPECT_GE(events, 1);

  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK) << unit.log.dump();
  // Comparing the vectors uses exact equality of doubles, without a tolerance, so any difference
  // in the restored values that reaches a recorded point fails the test.
  EXPECT_EQ(continueMe(unit, t1, kMeStepsAfter), first);

  // A fresh instance that never ran continues from the state just the same.
  Instance other(fmi2ModelExchange, false);
  // This instance is not initialized first: the state brings Continuous-Time Mode with it.
  ASSERT_EQ(api().fmi2SetFMUstate(other.c, state), fmi2OK) << other.log.dump();
  EXPECT_EQ(continueMe(other, t1, kMeStepsAfter), first);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
}

TEST(FmuState, CoSimulationRollbackRepeatsTheStepsAcrossAFiring) {
  CvodeUnit unit;
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  ASSERT_FALSE(continueCs(unit, 0, 15).empty());
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  const std::vector<double> first = continueCs(unit, 15, 40);
  // 25 steps of seven doubles, 175 values in all.
  ASSERT_EQ(first.size(), 25 * (kRecordedCount + 1));
  EXPECT_TRUE(crossesTheFiring(first));

  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK) << unit.log.dump();
  EXPECT_EQ(continueCs(unit, 15, 40), first);
  // A master's retry with smaller steps after the rollback lands close to the first run.
  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK);
  // 50 half steps from 15 µs cover the same 25 µs as the first run and end at 40 µs too. The state
  // was set a second time for this, so setting it does not use it up.
  for (int k = 0; k < 50; ++k)
    ASSERT_EQ(api().fmi2DoStep(unit.c, 15 * kCsStep + k * kCsStep / 2, kCsStep / 2, fmi2False), fmi2OK);
  // Index 175 - 6 = 169 is 24 * 7 + 1, the current at the last recorded point. The smaller
  // communication steps change the course of the integration, so the values are compared with a
  // tolerance here.
  EXPECT_NEAR(unit.real(vrOf(RV_L_i)), first[first.size() - kRecordedCount], 1e-3);

  CvodeUnit other;
  ASSERT_EQ(api().fmi2SetFMUstate(other.c, state), fmi2OK) << other.log.dump();
  EXPECT_EQ(continueCs(other, 15, 40), first);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
}

// Takes a model-exchange state and offers it to a co-simulation instance, which has to refuse it
// by the interface recorded in the state.
TEST(FmuState, StatesOfOneKindDoNotFitTheOther) {
  Instance me;
  Instance cs(fmi2CoSimulation, true, blackbox::cvodeResourcesUri());
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(api().fmi2GetFMUstate(me.c, &state), fmi2OK);
  const Bytes before = snapshot(cs);
  EXPECT_EQ(api().fmi2SetFMUstate(cs.c, state), fmi2Error);
  EXPECT_TRUE(cs.log.contains("fmi2SetFMUstate: The FMU state does not fit this instance: the interface "
                              "(0: model exchange, 1: co-simulation) is 0 in the state and 1 in this instance."))
      << cs.log.dump();
  // The bytes include the call-sequence state, so the refusal must not have moved the instance to
  // its Error state either.
  EXPECT_EQ(snapshot(cs), before);
  EXPECT_EQ(api().fmi2FreeFMUstate(me.c, &state), fmi2OK);
}

// ---- serialized bytes ----

uint32_t crc32(const unsigned char* p, size_t n) {
  // The common reflected CRC-32, worked out bit by bit: it starts from all ones and returns the
  // complement, so the ASCII text 123456789 gives 0xcbf43926. It must agree with the unit's own
  // checksum; otherwise resealed bytes would be refused for the checksum and not for the fault
  // under test.
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The lowest bit leaves first, and the polynomial is mixed in only when that bit was 1.
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// The envelope: magic (8), version (4), GUID length (4), GUID, payload length (8), payload, CRC (4).
void resealChecksum(Bytes& b) {
  // The checksum covers everything before the last four bytes and is stored low byte first:
  // 0x11223344 becomes 44 33 22 11. The buffer must already have room for it at the end.
  const uint32_t c = crc32(b.data(), b.size() - 4);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<unsigned char>(c >> (8 * i));
}
// b[12] is the low byte of the GUID length, which is enough for lengths below 256. A GUID of 38
// characters, for example, puts the payload at 8 + 4 + 4 + 38 + 8 = 62.
size_t payloadOffset(const Bytes& b) { return 8 + 4 + 4 + b[12] + 8; }

// Each case builds damaged bytes, mostly from a copy of a good snapshot, and names the message
// expected for them. Cases aimed at a field behind the checksum are sealed again so that this
// field is what gets refused. After each refusal the output pointer and the instance must be as
// they were.
TEST(FmuState, RefusedBytesGiveAnErrorNamingTheFaultAndChangeNothing) {
  Instance unit;
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  continueMe(unit, 0.0, 3);
  const Bytes good = snapshot(unit);
  CvodeUnit cs;
  const Bytes coSimulation = snapshot(cs);

  struct Case {
    const char* name;
    // Called once per case in the loop; the lambdas refer to `good` and `coSimulation`, which have
    // to stay alive and unchanged until then.
    std::function<Bytes()> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"another unit",
       [&] {
         Bytes b = good;
         // The GUID starts at byte 16, after the magic, the version and the length, so this is its
         // second character.
         b[16 + 1] ^= 0x01;  // a character of the GUID
         resealChecksum(b);
         return b;
       },
       "the state belongs to another unit (GUID"},
      {"another format version",
       [&] {
         Bytes b = good;
         // The low byte of the version, which follows the eight bytes of magic.
         b[8] = 2;
         resealChecksum(b);
         return b;
       },
       "the state has format version 2; this unit reads version 1"},
      {"one byte more",
       [&] {
         Bytes b = good;
         // The total size no longer matches the payload length in the envelope. The checksum is
         // left as it was, so the size has to be checked before it for this message to appear.
         b.push_back(0);
         return b;
       },
       "the state has a wrong size"},
      {"truncated", [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)); },
       "the state is truncated"},
      {"truncated header", [&] { return Bytes(good.begin(), good.begin() + 10); }, "the state is truncated"},
      {"a changed payload byte",
       [&] {
         Bytes b = good;
         // Not sealed again, unlike the other edits inside the envelope: here the stale checksum
         // is the fault.
         b[payloadOffset(b) + 40] ^= 0x10;
         return b;
       },
       "the state's checksum does not match its bytes"},
      {"random bytes",
       [&] {
         Bytes b(good.size());
         uint32_t x = 12345;
         // A generator with a fixed start value, so every run tries the same bytes; the unsigned
         // arithmetic wraps by definition, and the top eight bits of each number are used.
         for (auto& byte : b) byte = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
         return b;
       },
       "the bytes are not a serialized FMU state of this unit"},
      {"no bytes", [&] { return Bytes(1, 0); }, "the bytes are not a serialized FMU state of this unit"},
      {"no call-sequence state (sealed again)",
       [&] {
         Bytes b = good;
         // The interface takes the first eight bytes of the payload, so the low byte of the next
         // field is at offset 8.
         b[payloadOffset(b) + 8] = 3;  // the call-sequence state, after the interface
         resealChecksum(b);
         return b;
       },
       "the call-sequence state has the value 3, which is no state"},
      {"a co-simulation state", [&] { return coSimulation; }, "the interface (0: model exchange, 1: co-simulation)"},
      {"a payload cut short (sealed again)",
       [&] {
         // Removes the four checksum bytes and the last eight bytes of the payload.
         Bytes b(good.begin(), good.end() - 12);
         // The buffer now ends with the payload, so this is the old length less eight, for example
         // 992 instead of 1000. It is written low byte first into the eight bytes before the
         // payload, so that the envelope is consistent and only reading the fields can find the
         // end too early.
         const uint64_t length = b.size() - payloadOffset(b);
         for (int i = 0; i < 8; ++i) b[payloadOffset(b) - 8 + i] = static_cast<unsigned char>(length >> (8 * i));
         // Makes room for the new checksum, which resealChecksum() writes over these zeros.
         b.insert(b.end(), 4, 0);
         resealChecksum(b);
         return b;
       },
       "the state ends after"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Otherwise a message left by an earlier case could satisfy the check below.
    unit.log.clear();
    const Bytes bytes = testCase.bytes();
    // A value that is neither null nor a state, used only for comparison: a refused call that
    // writes anything to the output pointer is noticed, even if it writes null.
    auto* sentinel = reinterpret_cast<fmi2FMUstate>(&unit);
    fmi2FMUstate state = sentinel;
    EXPECT_EQ(deserialize(unit, bytes, &state), fmi2Error);
    EXPECT_EQ(state, sentinel);
    EXPECT_TRUE(unit.log.contains(std::string("fmi2DeSerializeFMUstate: The serialized FMU state is refused: ") +
                                  testCase.message))
        << unit.log.dump();
    EXPECT_EQ(snapshot(unit), good) << "the instance changed";
  }
  // Still usable: the good bytes go in, and the instance continues.
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(deserialize(unit, good, &state), fmi2OK) << unit.log.dump();
  EXPECT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
  // A buffer too small for the state is refused too.
  ASSERT_EQ(api().fmi2GetFMUstate(unit.c, &state), fmi2OK);
  // One byte less than a serialized state of this instance needs, the closest size that must be
  // refused.
  Bytes small(good.size() - 1);
  EXPECT_EQ(api().fmi2SerializeFMUstate(unit.c, state, reinterpret_cast<fmi2Byte*>(small.data()), small.size()),
            fmi2Error);
  EXPECT_TRUE(unit.log.contains("is too small")) << unit.log.dump();
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
}

// Every byte of the payload changed in turn (and the bytes sealed again, so that they pass the
// envelope): each is refused with a reason or taken, and a state taken from such bytes is set and
// evaluated without harm; the good state then brings the instance back.
TEST(FmuState, ChangedPayloadBytesAreRefusedOrHarmless) {
  Instance unit(fmi2ModelExchange, false);
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  continueMe(unit, 0.0, 3);
  const Bytes good = snapshot(unit);
  fmi2FMUstate goodState = nullptr;
  ASSERT_EQ(deserialize(unit, good, &goodState), fmi2OK);
  int refused = 0, taken = 0;
  // Starts behind the envelope's header and stops before the four checksum bytes, which
  // resealChecksum() rewrites anyway.
  for (size_t at = payloadOffset(good); at + 4 < good.size(); ++at) {
    Bytes bytes = good;
    // Flips four bits, so the byte differs from the good one whatever its value was.
    bytes[at] ^= 0x5a;
    resealChecksum(bytes);
    fmi2FMUstate state = nullptr;
    if (deserialize(unit, bytes, &state) != fmi2OK) {
      ++refused;
      ASSERT_EQ(state, nullptr);
      continue;
    }
    ++taken;
    ASSERT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK) << "byte " << at;
    double dx[3], z[15], x[3];
    // The three statuses are not looked at, since changed values may lead to any of them; what
    // counts is that the calls return and that the good state can be set afterwards.
    api().fmi2GetDerivatives(unit.c, dx, 3);
    api().fmi2GetEventIndicators(unit.c, z, 15);
    api().fmi2GetContinuousStates(unit.c, x, 3);
    // Freed while the instance still runs on what it was set from, so the instance must not depend
    // on the state's memory.
    ASSERT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
    // Has to work from whatever condition the changed state and the evaluations left behind, as
    // the next byte is tried on the same instance.
    ASSERT_EQ(api().fmi2SetFMUstate(unit.c, goodState), fmi2OK) << "byte " << at << "\n" << unit.log.dump();
    unit.log.clear();
  }
  // With both counts above zero, neither branch of the loop went untested.
  EXPECT_GT(refused, 0);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(snapshot(unit), good);
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &goodState), fmi2OK);
}

// ---- two processes ----

const char* const kStateFileVariable = "ZARNIVO_STATE_FILE";
// Parent and child run the same binary, so these constants give the side that sets the variables
// and the side that reads them one spelling.
const char* const kResultFileVariable = "ZARNIVO_RESULT_FILE";

// The stream is a temporary that is closed at the end of the statement, so the file is complete
// before the child is started.
void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
// A file that cannot be opened gives an empty string, which the parent's size check then reports.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child's side of the next test: runs only when it is started with the state file.
TEST(FmuStateChild, ContinuesASerializedState) {
  const char* stateFile = std::getenv(kStateFileVariable);
  const char* resultFile = std::getenv(kResultFileVariable);
  // In an ordinary run of all tests the variables are not set, and the test skips itself.
  if (stateFile == nullptr || resultFile == nullptr) GTEST_SKIP() << "runs as the child of TwoProcesses";
  const std::string text = readFile(stateFile);
  const Bytes bytes(text.begin(), text.end());
  Instance unit(fmi2ModelExchange, false);
  fmi2FMUstate state = nullptr;
  ASSERT_EQ(deserialize(unit, bytes, &state), fmi2OK) << unit.log.dump();
  ASSERT_EQ(api().fmi2SetFMUstate(unit.c, state), fmi2OK) << unit.log.dump();
  // Start time and step count must be those of the parent's continuation, or the two results could
  // not be compared.
  const std::vector<double> values = continueMe(unit, kMeStepsToSnapshot * kMeStep, kMeStepsAfter);
  // Written as raw doubles, so that no conversion to text can round them.
  writeFile(resultFile, values.data(), values.size() * sizeof(double));
  EXPECT_EQ(api().fmi2FreeFMUstate(unit.c, &state), fmi2OK);
}

TEST(FmuState, ASerializedStateContinuesBitForBitInAnotherProcess) {
  Instance unit(fmi2ModelExchange, false);
  ASSERT_NO_FATAL_FAILURE(toContinuousTime(unit));
  continueMe(unit, 0.0, kMeStepsToSnapshot);
  const Bytes bytes = snapshot(unit);
  // Run after the snapshot, so the parent continues from the same point as the child will.
  const std::vector<double> expected = continueMe(unit, kMeStepsToSnapshot * kMeStep, kMeStepsAfter);
  ASSERT_TRUE(crossesTheFiring(expected));

  blackbox::TempResources files(false);
  const std::string stateFile = files.path() + "/state.bin";
  const std::string resultFile = files.path() + "/result.bin";
  writeFile(stateFile, bytes.data(), bytes.size());
  const std::string stateVariable = std::string(kStateFileVariable) + "=" + stateFile;
  const std::string resultVariable = std::string(kResultFileVariable) + "=" + resultFile;
  // Holds only pointers: the two strings above must live until the child is spawned, and the list
  // must end with a null pointer.
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(const_cast<char*>(stateVariable.c_str()));
  environment.push_back(const_cast<char*>(resultVariable.c_str()));
  environment.push_back(nullptr);
  // On Linux this link names the running program, so the child is the same test binary.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Limits the child to its one test, so it does not run this test again and start further
  // children.
  std::string filter = "--gtest_filter=FmuStateChild.ContinuesASerializedState";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, with 0 for success.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A skipped test also exits with 0, so this alone does not prove that the child did its work;
  // the size check on the result file does.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
  const std::string result = readFile(resultFile);
  ASSERT_EQ(result.size(), expected.size() * sizeof(double));
  std::vector<double> values(expected.size());
  std::memcpy(values.data(), result.data(), result.size());
  EXPECT_EQ(values, expected);
}

}  // namespace
