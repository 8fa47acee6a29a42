// Model-exchange calls through the loaded library: argument checks, event mode, the completed
// step, initialization pending across event-indicator reads, and a short simulation driven the
// way an importer drives it.
#include <cmath>
#include <functional>

#include "blackbox/euler_cycle.h"
#include "blackbox/unit_loader.h"

namespace {

using blackbox::api;
using blackbox::Api;
using blackbox::Instance;

void toContinuousTime(Instance& unit) {
  ASSERT_EQ(unit.initialize(), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
  unit.log.clear();
}

struct ArgumentCase {
  const char* label;
  std::function<fmi2Status(fmi2Component)> call;
  const char* message;
};

TEST(ModelExchange, ArrayLengthAndNullChecks) {
  double buffer[16];
  fmi2Boolean flag = 0;
  const ArgumentCase cases[] = {
      {"derivatives nx", [&](fmi2Component c) { return api().fmi2GetDerivatives(c, buffer, 2); },
       "fmi2GetDerivatives: Invalid argument nx = 2. Expected 3."},
      {"derivatives null", [&](fmi2Component c) { return api().fmi2GetDerivatives(c, nullptr, 3); },
       "fmi2GetDerivatives: Invalid argument derivatives[] = NULL."},
      {"indicators ni", [&](fmi2Component c) { return api().fmi2GetEventIndicators(c, buffer, 14); },
       "fmi2GetEventIndicators: Invalid argument nx = 14. Expected 15."},
      {"indicators null", [&](fmi2Component c) { return api().fmi2GetEventIndicators(c, nullptr, 15); },
       "fmi2GetEventIndicators: Invalid argument eventIndicators[] = NULL."},
      {"set states null", [&](fmi2Component c) { return api().fmi2SetContinuousStates(c, nullptr, 3); },
       "fmi2SetContinuousStates: Invalid argument x[] = NULL."},
      {"get states nx", [&](fmi2Component c) { return api().fmi2GetContinuousStates(c, buffer, 4); },
       "fmi2GetContinuousStates: Invalid argument nx = 4. Expected 3."},
      {"get states null", [&](fmi2Component c) { return api().fmi2GetContinuousStates(c, nullptr, 3); },
       "fmi2GetContinuousStates: Invalid argument states[] = NULL."},
      {"nominals null", [&](fmi2Component c) { return api().fmi2GetNominalsOfContinuousStates(c, nullptr, 3); },
       "fmi2GetNominalsOfContinuousStates: Invalid argument x_nominal[] = NULL."},
      {"completed step", [&](fmi2Component c) { return api().fmi2CompletedIntegratorStep(c, fmi2True, nullptr, &flag); },
       "fmi2CompletedIntegratorStep: Invalid argument enterEventMode = NULL."},
      {"event update", [&](fmi2Component c) {
         api().fmi2EnterEventMode(c);
         return api().fmi2NewDiscreteStates(c, nullptr);
       },
       "fmi2EventUpdate: Invalid argument eventInfo = NULL."},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.label);
    Instance unit;
    toContinuousTime(unit);
    EXPECT_EQ(testCase.call(unit.c), fmi2Error);
    ASSERT_NE(unit.log.find(testCase.message), nullptr) << unit.log.dump();
    EXPECT_EQ(api().fmi2EnterEventMode(unit.c), fmi2Error);  // Error state
  }
}

TEST(ModelExchange, NominalsAreOne) {
  Instance unit;
  toContinuousTime(unit);
  double nominals[3] = {0, 0, 0};
  ASSERT_EQ(api().fmi2GetNominalsOfContinuousStates(unit.c, nominals, 3), fmi2OK);
  for (double n : nominals) EXPECT_EQ(n, 1.0);
  EXPECT_NE(unit.log.find("fmi2GetNominalsOfContinuousStates: x_nominal[0..2] = 1.0"), nullptr);
}

TEST(ModelExchange, EventModeAndDiscreteStates) {
  Instance unit;
  toContinuousTime(unit);
  fmi2EventInfo info{};
  EXPECT_EQ(api().fmi2NewDiscreteStates(unit.c, &info), fmi2Error);
  EXPECT_NE(unit.log.find("fmi2NewDiscreteStates: Illegal call sequence. fmi2NewDiscreteStates is not allowed in "
                          "Continuous-Time Mode state."),
            nullptr)
      << unit.log.dump();

  Instance events;
  toContinuousTime(events);
  ASSERT_EQ(api().fmi2EnterEventMode(events.c), fmi2OK);
  const auto* trace = events.log.find("fmi2EnterEventMode");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->category, "logEvents");
  info.nextEventTimeDefined = fmi2True;
  info.terminateSimulation = fmi2True;
  ASSERT_EQ(api().fmi2NewDiscreteStates(events.c, &info), fmi2OK) << events.log.dump();
  EXPECT_EQ(info.nextEventTimeDefined, fmi2False);  // the model has no samples
  EXPECT_EQ(info.terminateSimulation, fmi2False);
  EXPECT_NE(events.log.find("fmi2EventUpdate: Checked for Sample Events! Next Sample Event 0"), nullptr)
      << events.log.dump();
}

TEST(ModelExchange, ParameterSetAfterIndicatorReadReachesInitialization) {
  Instance unit;
  ASSERT_EQ(api().fmi2SetupExperiment(unit.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
  double z[15];
  ASSERT_EQ(api().fmi2EnterInitializationMode(unit.c), fmi2OK);
  ASSERT_EQ(api().fmi2GetEventIndicators(unit.c, z, 15), fmi2OK) << unit.log.dump();
  // The amplitude of the source is bound to V.V by the parameter bindings of the initialization.
  ASSERT_EQ(unit.setReal(vrOf(RP_V_V), 50.0), fmi2OK);
  ASSERT_EQ(api().fmi2ExitInitializationMode(unit.c), fmi2OK) << unit.log.dump();
  EXPECT_EQ(unit.real(vrOf(RP_V_signalSource_amplitude)), 50.0);
}

// Explicit Euler with event handling at indicator sign changes, the importer's side of the
// model-exchange cycle, over a short run at a step where the method is stable. The run holds a
// state event: one diode turns off as the source voltage leaves zero, after which the triac
// blocks and takes nearly the whole source voltage.
TEST(ModelExchange, ShortEulerSimulationThroughAStateEvent) {
  Instance unit;
  toContinuousTime(unit);
  blackbox::EulerRun run;
  ASSERT_NO_FATAL_FAILURE(blackbox::runEulerCycle(unit, blackbox::kStableEulerStep, 2500, run));
  const double conductanceHalfway = unit.real(vrOf(RV_L_i)) / unit.real(vrOf(RV_V_v));
  ASSERT_NO_FATAL_FAILURE(blackbox::runEulerCycle(unit, blackbox::kStableEulerStep, 2500, run));
  EXPECT_GE(run.events, 1);

  const double current = unit.real(vrOf(RV_L_i)), source = unit.real(vrOf(RV_V_v));
  EXPECT_EQ(current, run.states[0]);
  EXPECT_GT(std::fabs(source), 0.09);  // 30 V * sin(2 pi 10 kHz * 50 ns)
  EXPECT_LT(std::fabs(current), 1e-3);
  // Blocking: the resistor sees almost none of the source voltage (with the diode still
  // conducting it would see about 3 %), and the current follows the source in proportion.
  EXPECT_LT(std::fabs(unit.real(vrOf(RV_R_v))), 1e-3 * std::fabs(source));
  EXPECT_NEAR(current / source, conductanceHalfway, 1e-2 * std::fabs(conductanceHalfway));
}

// The hysteresis of a relation refers to the side it took at the last event: with the source's
// start time as the threshold of relation 0 ("time < V.signalSource.startTime", indicator 0), an
// event inside the band keeps the relation where it was, in either direction, and only a crossing
// of the whole band switches it. Each event is entered at a chosen time; indicator 0 then tells the
// relation's side (+1 while it holds).
TEST(ModelExchange, RelationsKeepTheirSideInsideTheHysteresisBandAcrossEvents) {
  fmi2ValueReference startTime = 0;
  for (const blackbox::Variable& v : blackbox::modelVariables())
    if (v.name == "V.startTime") startTime = v.valueReference;
  ASSERT_NE(startTime, 0u);
  Instance unit;
  const double threshold = 1e-6;
  ASSERT_EQ(unit.setReal(startTime, threshold), fmi2OK);
  const Api& f = api();
  ASSERT_EQ(f.fmi2SetupExperiment(unit.c, fmi2True, 1e-6, 0.0, fmi2True, 1e-3), fmi2OK);
  ASSERT_EQ(f.fmi2EnterInitializationMode(unit.c), fmi2OK);
  ASSERT_EQ(f.fmi2ExitInitializationMode(unit.c), fmi2OK) << unit.log.dump();
  ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
  // Half-width of the band at the threshold: tolZC * (|a| + ...) + tolZC with tolZC = 1e-6 * 1e-4.
  const double band = 1e-10;
  const struct {
    double offset;  // event time minus the threshold, in band half-widths
    double indicator;
  } events[] = {{0.5, 1.0}, {2.0, -1.0}, {0.5, -1.0}, {-0.5, -1.0}, {-2.0, 1.0}, {-0.5, 1.0}, {0.5, 1.0}};
  double x[3];
  ASSERT_EQ(f.fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
  for (const auto& e : events) {
    SCOPED_TRACE("event at the threshold + " + std::to_string(e.offset) + " band");
    ASSERT_EQ(f.fmi2SetTime(unit.c, threshold + e.offset * band), fmi2OK);
    ASSERT_EQ(f.fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
    ASSERT_EQ(f.fmi2EnterEventMode(unit.c), fmi2OK);
    ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
    double z[15];
    ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, z, 15), fmi2OK) << unit.log.dump();
    EXPECT_EQ(z[0], e.indicator);
  }
}

}  // namespace
