// The experiment both command-line tools and the Python package run: options given by the user,
// completed from the unit's modelDescription.xml into the driver's SimulationOptions.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/fmu_archive.h"
#include "archive/model_description.h"
#include "driver/simulation.h"

namespace zarnivo::sim {

class ExperimentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the user chose; what is left unset comes from the DefaultExperiment.
struct ExperimentSettings {
  std::optional<std::string> mode;  // "me" or "cs"
  std::optional<double> start, stop, interval, tolerance, step;
  std::optional<std::vector<std::string>> record;
  std::optional<std::vector<std::string>> logCategories;
};

struct Experiment {
  FmiVersion version = FmiVersion::Fmi2;
  bool modelExchange = true;
  std::string identifier;  // model identifier of the chosen interface
  // Everything but the start values, the logger and the progress handler.
  SimulationOptions options;
};

// A number in messages ("%g").
std::string formatNumber(double value);

// Throws ExperimentError naming what is wrong (interface, unsupported features, times, tolerance,
// variables, categories).
Experiment setUpExperiment(const ModelDescription& md, const UnpackedFmu& fmu, const ExperimentSettings& settings);
// The archive's binary for the experiment's interface, loaded as its FMI version; throws FmuError or
// LoadError.
LoadedUnit loadBinary(const UnpackedFmu& fmu, const Experiment& experiment);

// The variable `name` if it may be set before initialization; `context` ends the message when it
// is not ("in --set").
const ScalarVariable& settableVariable(const ModelDescription& md, const std::string& name, std::string_view context);
// `text` as a value of the variable's type; throws ExperimentError when it does not parse.
StartValue parseStartValue(const ScalarVariable& variable, const std::string& text);

}  // namespace zarnivo::sim
