// The unit's default experiment as zarnivo-sim runs it (the DefaultExperiment of
// modelDescription.xml, the three states recorded): the runs the Windows test program writes and
// the Linux tests hold against their own.
#pragma once

#include <cstdio>
#include <string>

#include "driver/simulation.h"
#include "model/variable_table.h"

namespace crossplatform {

inline zarnivo::sim::SimulationOptions defaultExperiment(const std::string& resourceUri) {
  using zarnivo::sim::VariableType;
  zarnivo::sim::SimulationOptions o;
  o.instanceName = kModelIdentifier;
  o.guid = kZarnivoGuidText;
  o.resourceLocation = resourceUri;
  o.startTime = kExperimentDefaults.startTime;
  o.stopTime = kExperimentDefaults.stopTime;
  o.outputInterval = kExperimentDefaults.stepSize;
  o.tolerance = kExperimentDefaults.tolerance;
  o.communicationStep = kExperimentDefaults.stepSize;
  o.numberOfStates = kNumStates;
  o.numberOfEventIndicators = kNumZeroCrossings;
  o.recorded = {{"L.i", VariableType::Real, RV_L_i},
                {"simpleTriac.thyristor.vControl", VariableType::Real, RV_simpleTriac_thyristor_vControl},
                {"simpleTriac.thyristor1.vControl", VariableType::Real, RV_simpleTriac_thyristor1_vControl}};
  o.setDebugLogging = true;
  o.logCategories = {"logStatusWarning", "logStatusError", "logStatusFatal"};
  return o;
}

// The URI of a local directory the way importers on Windows write it: "file:///" and the path
// with forward slashes, every byte outside the unreserved characters percent-escaped.
inline std::string fileUri(const std::string& path) {
  std::string uri = "file://";
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) uri += '/';
  for (unsigned char c : path) {
    if (c == '\\') c = '/';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ':' ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  return uri;
}

}  // namespace crossplatform
