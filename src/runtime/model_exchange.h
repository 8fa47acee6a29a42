// Model exchange on the instance core: time and states in, derivatives and event indicators out,
// the completed integrator step, Event Mode with the event update and its sample bookkeeping, and
// the directional derivatives. The fronts check the call sequence and the arguments (array sizes
// among them) and call these; the co-simulation integrators call them too. Each writes the trace
// the front's exported call of that name writes.
#pragma once

#include <cstddef>

#include "runtime/fmu_instance.h"

size_t stateCount(const FmuInstance* c);
size_t eventIndicatorCount(const FmuInstance* c);

void setInstanceTime(FmuInstance* c, double time);
// x holds stateCount(c) values, in state order.
FmiStatus setContinuousStates(FmuInstance* c, const double* x);
FmiStatus getContinuousStates(FmuInstance* c, double* x);
void getNominalsOfContinuousStates(FmuInstance* c, double* nominals);
FmiStatus getDerivatives(FmuInstance* c, double* derivatives);
FmiStatus getEventIndicators(FmuInstance* c, double* indicators);
// The same values without the trace, for a caller named `functionName` (reading the indicators
// as variables).
FmiStatus eventIndicatorValues(FmuInstance* c, const char* functionName, double* indicators);
// Completes an integrator step at the current point; *enterEventMode asks for an event (a step
// event), *terminateSimulation for the end of the simulation.
FmiStatus completedIntegratorStep(FmuInstance* c, bool* enterEventMode, bool* terminateSimulation);

// Event Mode: the instance's own event record is cleared.
void enterEventMode(FmuInstance* c);
// One update of the discrete states at the current time (traced under the front's name of the
// call); `info` receives the outcome.
FmiStatus newDiscreteStates(FmuInstance* c, EventInfo& info);
// The update itself, without that trace.
FmiStatus eventUpdate(FmuInstance* c, EventInfo& info);
void enterContinuousTimeMode(FmuInstance* c);

// Directional derivatives of the state derivatives (unknowns) with respect to the states
// (knowns). False when the unit has none (the model gives no directional Jacobian).
bool providesDirectionalDerivatives(const FmuInstance* c);
// Checks the references: knowns must be states (in Initialization Mode those with a fixed start
// value: the others are computed there), unknowns their derivatives. True (reported) when one is
// not; the instance stays as it is.
bool directionalReferencesRefused(FmuInstance* c, const char* functionName, const ValueReference* unknowns,
                                  size_t nUnknown, const ValueReference* knowns, size_t nKnown);
// sensitivity[i] for unknowns[i] along seed[j] of knowns[j]; references checked before.
FmiStatus directionalDerivative(FmuInstance* c, const char* functionName, const ValueReference* unknowns,
                                size_t nUnknown, const ValueReference* knowns, size_t nKnown, const double* seed,
                                double* sensitivity);
