// The FMI 2.0 front on the instance core: its description for the core (names, categories, state
// texts, the delivery of messages to the importer's logger), the component handle, and the
// translation of statuses and event records.
#pragma once

#include "fmi2/fmi2_functions.h"
#include "runtime/fmu_instance.h"

extern const FrontDescription kFmi2Front;

inline FmuInstance* asInstance(fmi2Component c) { return static_cast<FmuInstance*>(c); }

inline fmi2Status toFmi2(FmiStatus status) { return static_cast<fmi2Status>(status); }
static_assert(fmi2OK == static_cast<int>(fmiOK) && fmi2Warning == static_cast<int>(fmiWarning) &&
                  fmi2Discard == static_cast<int>(fmiDiscard) && fmi2Error == static_cast<int>(fmiError) &&
                  fmi2Fatal == static_cast<int>(fmiFatal),
              "the core's statuses are FMI 2.0's");
static_assert(fmi2ModelExchange == static_cast<int>(interfaceModelExchange) &&
                  fmi2CoSimulation == static_cast<int>(interfaceCoSimulation),
              "the core's interface types are FMI 2.0's");

// The importer's event record and the core's, field for field.
void copyEventInfo(const fmi2EventInfo& from, EventInfo& to);
void copyEventInfo(const EventInfo& from, fmi2EventInfo& to);

// Display text of a state in the front's messages ("Unknown" for a value that is none).
const char* stateToString(int state);

// Connects a bare instance record to an FMI 2.0 importer's callbacks (the front's own
// instantiation does this; tests of the core use it on records of their own).
void attachFmi2Importer(FmuInstance* c, const fmi2CallbackFunctions& functions);

// Model-exchange internals (not in the export table): the event update behind
// fmi2NewDiscreteStates (no call-sequence check of its own), the event iteration, and members
// without a caller.
fmi2Status fmi2EventUpdate(fmi2Component c, fmi2EventInfo* eventInfo);
fmi2Status fmi2EventIteration(fmi2Component c, fmi2EventInfo* eventInfo);
int mapInputReference2InputNumber(fmi2ValueReference vr);
int mapOutputReference2OutputNumber(fmi2ValueReference vr);
void eventUpdate(FmuInstance* c, fmi2EventInfo* eventInfo);

// The internal extension of co-simulation (not in the export table).
fmi2Status fmi2SetExternalFunction(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const void* value[]);
