// FMI 3.0 model exchange through the loaded library: the same answers as the FMI 2.0 side (a
// model-exchange run with its events, directional derivatives), the variables behind FMI 3.0's
// value references, and FMU states.
#include <string>
#include <vector>

#include "blackbox/implicit_euler.h"
#include "blackbox/unit3_loader.h"

namespace {

using blackbox::api;
using blackbox::api3;
using blackbox::ImplicitEulerRun;
using blackbox::Instance;
using blackbox::Instance3;
using blackbox::Instance3Options;
using blackbox::kVr3States;

Instance3Options quiet() {
  Instance3Options o;
  o.loggingOn = false;
  return o;
}

void startModelExchange(Instance3& u) {
  ASSERT_NE(u.c, nullptr);
  ASSERT_EQ(u.initialize(), fmi3OK) << u.log.dump();
  ASSERT_GT(u.updateDiscreteStates(), 0);
  ASSERT_EQ(api3().fmi3EnterContinuousTimeMode(u.c), fmi3OK);
}

// 30 µs of implicit Euler steps (the first firing at 20 µs and the diodes turning over): both
// sides give the same points, bit for bit, and the same events.
TEST(Fmi3ModelExchange, RunsAsTheFmi2Side) {
  Instance3 u3(quiet());
  ASSERT_NO_FATAL_FAILURE(startModelExchange(u3));
  Instance u2(fmi2ModelExchange, false);
  ASSERT_EQ(u2.initialize(), fmi2OK);
  ASSERT_EQ(u2.settleEvents(), fmi2OK);

  std::vector<double> points3, points2;
  auto collect = [](std::vector<double>& into) {
    return [&into](const ImplicitEulerRun& p) { into.insert(into.end(), {p.time, p.states[0], p.states[1], p.states[2]}); };
  };
  ImplicitEulerRun run3, run2;
  ASSERT_NO_FATAL_FAILURE(blackbox::runImplicitEuler(u3, 1e-7, 300, run3, collect(points3)));
  ASSERT_NO_FATAL_FAILURE(blackbox::runImplicitEuler(u2, 1e-7, 300, run2, collect(points2)));
  EXPECT_GT(run3.events, 0);
  EXPECT_EQ(run3.events, run2.events);
  EXPECT_EQ(points3, points2);

  // The directional derivatives at the end of the run, too.
  const fmi3ValueReference derivatives[3] = {vrOf(RV_der_L_i), vrOf(RV_der_simpleTriac_thyristor_vControl),
                                             vrOf(RV_der_simpleTriac_thyristor1_vControl)};
  for (int j = 0; j < 3; ++j) {
    const double seed = 1.0;
    double column3[3], column2[3];
    ASSERT_EQ(api3().fmi3GetDirectionalDerivative(u3.c, derivatives, 3, &kVr3States[j], 1, &seed, 1, column3, 3),
              fmi3OK)
        << u3.log.dump();
    ASSERT_EQ(api().fmi2GetDirectionalDerivative(u2.c, derivatives, 3, &kVr3States[j], 1, &seed, column2), fmi2OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(column3[i], column2[i]) << i << ", " << j;
  }
}

// The variables FMI 3.0 adds and renumbers: time, the event indicators (the values of
// fmi3GetEventIndicators), Int32 and Boolean at their offsets; the counts.
TEST(Fmi3ModelExchange, TheVariablesBehindTheReferences) {
  Instance3 u(quiet());
  ASSERT_NO_FATAL_FAILURE(startModelExchange(u));
  const auto& f = api3();
  const double x[3] = {0.5, 0.0, 0.0};
  ASSERT_EQ(f.fmi3SetTime(u.c, 1.5e-6), fmi3OK);
  ASSERT_EQ(f.fmi3SetContinuousStates(u.c, x, 3), fmi3OK);
  EXPECT_EQ(u.float64(kVr3Time), 1.5e-6);
  double z[15];
  ASSERT_EQ(f.fmi3GetEventIndicators(u.c, z, 15), fmi3OK);
  std::vector<fmi3ValueReference> indicators;
  for (int i = 0; i < 15; ++i) indicators.push_back(kVr3EventIndicatorBase + i);
  double zAsVariables[15];
  ASSERT_EQ(f.fmi3GetFloat64(u.c, indicators.data(), 15, zAsVariables, 15), fmi3OK) << u.log.dump();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(zAsVariables[i], z[i]) << i;

  // An Int32 parameter and a Boolean variable, as FMI 2.0 has them at their references.
  Instance u2(fmi2ModelExchange, false);
  ASSERT_EQ(u2.initialize(), fmi2OK);
  const fmi2ValueReference nperiod = vrOf(IP_trapezoidCurrent_nperiod), off = vrOf(BV_simpleTriac_idealDiode_off);
  fmi2Integer n2 = 0;
  fmi2Boolean b2 = fmi2False;
  ASSERT_EQ(api().fmi2GetInteger(u2.c, &nperiod, 1, &n2), fmi2OK);
  ASSERT_EQ(api().fmi2GetBoolean(u2.c, &off, 1, &b2), fmi2OK);
  const fmi3ValueReference nperiod3 = kVr3IntegerBase + nperiod, off3 = kVr3BooleanBase + off;
  fmi3Int32 n3 = 0;
  fmi3Boolean b3 = false;
  ASSERT_EQ(f.fmi3GetInt32(u.c, &nperiod3, 1, &n3, 1), fmi3OK);
  ASSERT_EQ(f.fmi3GetBoolean(u.c, &off3, 1, &b3, 1), fmi3OK);
  EXPECT_EQ(n3, n2);
  EXPECT_EQ(b3, b2 != fmi2False);

  size_t states = 0, eventIndicators = 0;
  EXPECT_EQ(f.fmi3GetNumberOfContinuousStates(u.c, &states), fmi3OK);
  EXPECT_EQ(f.fmi3GetNumberOfEventIndicators(u.c, &eventIndicators), fmi3OK);
  EXPECT_EQ(states, 3u);
  EXPECT_EQ(eventIndicators, 15u);
}

// In Instantiated the getters answer the start values; a parameter set there is the one the
// initialization uses, and a fixed parameter is refused after it.
TEST(Fmi3ModelExchange, StartValuesAndParameters) {
  Instance3 u;
  ASSERT_NE(u.c, nullptr);
  const fmi3ValueReference amplitude = vrOf(RP_V_V);
  EXPECT_EQ(u.float64(amplitude), 30.0);
  const double larger = 40.0;
  ASSERT_EQ(api3().fmi3SetFloat64(u.c, &amplitude, 1, &larger, 1), fmi3OK);
  ASSERT_EQ(u.initialize(), fmi3OK);
  EXPECT_EQ(u.float64(amplitude), 40.0);
  EXPECT_EQ(api3().fmi3SetFloat64(u.c, &amplitude, 1, &larger, 1), fmi3Error);
  EXPECT_TRUE(u.log.contains("fmi3SetFloat64: V.V is a fixed parameter; it cannot be set after initialization."))
      << u.log.dump();
}

// A state taken in Continuous-Time Mode and set back repeats the continuation; serialized and
// read back it fits again.
TEST(Fmi3ModelExchange, FmuStateRollbackAndSerialization) {
  Instance3 u(quiet());
  ASSERT_NO_FATAL_FAILURE(startModelExchange(u));
  const auto& f = api3();
  ImplicitEulerRun run;
  ASSERT_NO_FATAL_FAILURE(blackbox::runImplicitEuler(u, 1e-7, 150, run));
  fmi3FMUState state = nullptr;
  ASSERT_EQ(f.fmi3GetFMUState(u.c, &state), fmi3OK) << u.log.dump();
  ImplicitEulerRun first = run;
  ASSERT_NO_FATAL_FAILURE(blackbox::runImplicitEuler(u, 1e-7, 100, first));

  size_t size = 0;
  ASSERT_EQ(f.fmi3SerializedFMUStateSize(u.c, state, &size), fmi3OK);
  std::vector<fmi3Byte> bytes(size);
  ASSERT_EQ(f.fmi3SerializeFMUState(u.c, state, bytes.data(), bytes.size()), fmi3OK);
  ASSERT_EQ(f.fmi3FreeFMUState(u.c, &state), fmi3OK);
  EXPECT_EQ(state, nullptr);
  ASSERT_EQ(f.fmi3DeserializeFMUState(u.c, bytes.data(), bytes.size(), &state), fmi3OK) << u.log.dump();
  ASSERT_EQ(f.fmi3SetFMUState(u.c, state), fmi3OK) << u.log.dump();
  ImplicitEulerRun again = run;
  ASSERT_NO_FATAL_FAILURE(blackbox::runImplicitEuler(u, 1e-7, 100, again));
  EXPECT_EQ(again.time, first.time);
  EXPECT_EQ(again.events, first.events);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(again.states[i], first.states[i]) << i;
  EXPECT_EQ(f.fmi3FreeFMUState(u.c, &state), fmi3OK);
}

}  // namespace
