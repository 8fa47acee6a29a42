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

// How the caller spells its options, for messages: the tools' command line, or the keyword
// arguments of the Python package.
struct OptionNames {
  const char* modelExchange = "--mode me";
  const char* coSimulation = "--mode cs";
  const char* interval = "--interval";
  const char* tolerance = "--tolerance";
  const char* step = "--step";
  const char* record = "--record";
};
inline constexpr OptionNames kPythonOptionNames{"mode=\"me\"", "mode=\"cs\"", "output_interval", "tolerance",
                                                "step", "record"};

// What the user chose; what is left unset comes from the DefaultExperiment.
struct ExperimentSettings {
  std::optional<std::string> mode;  // "me" or "cs"
  std::optional<double> start, stop, interval, tolerance, step;
  std::optional<std::vector<std::string>> record;
  std::optional<std::vector<std::string>> logCategories;
  std::optional<std::string> jacobian;  // "directional" or "dq"
  OptionNames names;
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

// Throws ExperimentError naming what is wrong (interface, unsupported features, times, a tolerance
// outside (0, 1), a co-simulation output interval that is not a multiple of the communication step,
// variables, categories).
Experiment setUpExperiment(const ModelDescription& md, const UnpackedFmu& fmu, const ExperimentSettings& settings);

// The variable `name` if it may be set before initialization; `context` ends the message when it
// is unknown ("in --set"), which also names the closest settable names ("did you mean 'V.V'?").
const ScalarVariable& settableVariable(const ModelDescription& md, const std::string& name, std::string_view context);
// The variable `name`, of any kind; when it is unknown, the message ends with `context` and names
// the closest names, as above.
const ScalarVariable& knownVariable(const ModelDescription& md, const std::string& name, std::string_view context);
// `text` as a value of the variable's type; throws ExperimentError when it does not parse.
StartValue parseStartValue(const ScalarVariable& variable, const std::string& text);

}  // namespace zarnivo::sim
