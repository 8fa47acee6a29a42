// The parts modelDescription.xml has in both FMI versions, from the model's tables: text escaping
// and attributes, the unit definitions, the classification of a variable, the log categories and
// the default experiment.
#pragma once

#include <string>
#include <vector>

#include "model/variable_table.h"

namespace fmu {

std::string escape(const char* text);
// ` name="value"`; the value is already escaped.
std::string attr(const char* name, const std::string& value);

// <UnitDefinitions> of every unit the variables use. Throws std::runtime_error for a unit the
// generator does not know how to define.
std::string unitDefinitions();

struct Classification {
  const char* causality;
  const char* variability;
  const char* initial;  // "exact" carries a start value; "calculated" none
};

// Causality, variability and initial of a variable of the given kind. States with fixed start
// start from it; every other variable is computed by the initialization (the unfixed states are
// set by initial equations, the bound parameters by the parameter bindings).
Classification classify(VarKind kind, bool fixed);
bool hasStart(const Classification& c);

// <LogCategories>: the categories the unit's logger accepts (runtime/log_categories.h), the call
// trace under the version's name.
std::string logCategories(const char* callTraceCategory);

std::string defaultExperiment();

// The attributes of <fmiModelDescription> both versions give: the version, the names, the token
// under the version's attribute name ("guid", "instantiationToken"), description, tool, naming.
std::string rootAttributes(const char* fmiVersion, const char* tokenAttribute);

// A variable by its type ('r' real, 'i' integer, 'b' boolean) and FMI 2.0 value reference.
struct TypedReference {
  char type;
  unsigned vr;
};
// The unknowns of the initialization: states and derivatives computed by it, and the calculated
// parameters, in reference order per type.
std::vector<TypedReference> initialUnknowns();

}  // namespace fmu
