// zarnivo.Instance: one instance of a unit driven call by call from Python (co-simulation masters
// that step, save and restore FMU states, in memory or as bytes, and retry a refused step).
#pragma once

#include <pybind11/pybind11.h>

namespace zarnivo::sim::python {

// Defines Instance, State, InstanceError and StepDiscarded (a kind of `simulationError`) in `m`.
void defineInstance(pybind11::module_& m, const pybind11::object& simulationError);

}  // namespace zarnivo::sim::python
