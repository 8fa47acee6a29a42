// The importer's side of the model-exchange cycle with a fixed-step explicit Euler method:
// derivatives, step, completed step, indicators, and event iteration at indicator sign changes.
#pragma once

#include <algorithm>
#include <cmath>

#include "blackbox/unit_loader.h"

namespace blackbox {

// While the triac blocks, the circuit's time constant is L over the blocking resistance
// (L * Goff of the diodes, about 2e-11 s): the stiffest phase of the circuit. Explicit Euler is
// stable only for steps below about twice that (a step of 1e-8 s diverges within a few steps).
inline constexpr double kStableEulerStep = 1e-11;

struct EulerRun {
  int steps = 0;  // taken so far: the time is steps * h
  int events = 0;
  double states[3] = {0, 0, 0};
};

// After a completed step with indicators z (zPrev: at the step's start): an event iteration when
// an indicator changed sign or the step asked for one (then x and z are read again); z becomes
// the next step's zPrev.
inline void handleStepEnd(Instance& unit, bool enterEventMode, double* x, double* z, double* zPrev, int& events) {
  const Api& f = api();
  bool crossed = enterEventMode;
  for (int i = 0; i < 15; ++i) crossed = crossed || z[i] * zPrev[i] < 0;
  if (crossed) {
    ++events;
    ASSERT_EQ(f.fmi2EnterEventMode(unit.c), fmi2OK);
    ASSERT_EQ(unit.settleEvents(), fmi2OK) << unit.log.dump();
    ASSERT_EQ(f.fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
    ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, z, 15), fmi2OK);
  }
  std::copy(z, z + 15, zPrev);
  unit.log.clear();
}

// Runs `steps` further steps of size h (the first call starts at time 0); the instance is in
// Continuous-Time Mode.
inline void runEulerCycle(Instance& unit, double h, int steps, EulerRun& run) {
  const Api& f = api();
  double* x = run.states;
  double dx[3], z[15], zPrev[15];
  ASSERT_EQ(f.fmi2GetContinuousStates(unit.c, x, 3), fmi2OK);
  ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, zPrev, 15), fmi2OK);
  for (int k = 0; k < steps; ++k) {
    const double t = ++run.steps * h;
    ASSERT_EQ(f.fmi2GetDerivatives(unit.c, dx, 3), fmi2OK) << "t = " << t << "\n" << unit.log.dump();
    for (int i = 0; i < 3; ++i) x[i] += h * dx[i];
    ASSERT_EQ(f.fmi2SetTime(unit.c, t), fmi2OK);
    ASSERT_EQ(f.fmi2SetContinuousStates(unit.c, x, 3), fmi2OK);
    fmi2Boolean enterEventMode = fmi2True, terminate = fmi2True;
    ASSERT_EQ(f.fmi2CompletedIntegratorStep(unit.c, fmi2True, &enterEventMode, &terminate), fmi2OK)
        << "t = " << t << "\n" << unit.log.dump();
    ASSERT_FALSE(enterEventMode);
    ASSERT_FALSE(terminate);
    ASSERT_EQ(f.fmi2GetEventIndicators(unit.c, z, 15), fmi2OK) << unit.log.dump();
    ASSERT_NO_FATAL_FAILURE(handleStepEnd(unit, false, x, z, zPrev, run.events));
    ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2])) << "t = " << t;
  }
}

}  // namespace blackbox
