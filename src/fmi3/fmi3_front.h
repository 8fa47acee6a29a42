// The FMI 3.0 front on the instance core: its description for the core (names, categories, state
// texts, the delivery of messages to the importer's logMessage), the instance handle, the value
// references of FMI 3.0, and the state rule that ends every exported call.
#pragma once

#include "fmi3/fmi3_functions.h"
#include "runtime/fmu_instance.h"

// One description per interface: they differ in the name of the instantiation.
extern const FrontDescription kFmi3ModelExchangeFront;
extern const FrontDescription kFmi3CoSimulationFront;

inline FmuInstance* asInstance(fmi3Instance instance) { return static_cast<FmuInstance*>(instance); }

static_assert(fmi3OK == static_cast<int>(fmiOK) && fmi3Warning == static_cast<int>(fmiWarning) &&
                  fmi3Discard == static_cast<int>(fmiDiscard) && fmi3Error == static_cast<int>(fmiError) &&
                  fmi3Fatal == static_cast<int>(fmiFatal),
              "the core's statuses are FMI 3.0's");

// Every exported call ends here: FMI 3.0 puts an instance whose call returned fmi3Error into
// Terminated (only getters, the FMU-state functions, a reset and the release are left), and one
// whose call returned fmi3Fatal out of use (only the release); the core's Error state becomes the
// one or the other.
inline fmi3Status finish(FmuInstance* c, FmiStatus status) {
  if (c != nullptr) {
    if (status == fmiFatal) c->fatal = true;
    if (c->fatal)
      c->state = stateError;
    else if (status == fmiError || c->state == stateError)
      c->state = stateTerminated;
  }
  return static_cast<fmi3Status>(status);
}

// FMI 3.0 value references are unique over all variables: Float64 keep the real references of the
// FMI 2.0 description (variables, parameters, the negated aliases; an alias that is no negation is
// an <Alias> of its variable), the independent variable time follows them, then the event
// indicators; Int32 and Boolean are the FMI 2.0 references plus an offset.
struct Fmi3References {
  unsigned time;
  unsigned eventIndicatorBase;
  unsigned integerBase;
  unsigned booleanBase;
};
extern const Fmi3References kFmi3References;
