// modelDescription.xml of an FMI 2.0 or FMI 3.0 unit: what an importer needs to drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/simulation.h"

namespace zarnivo::sim {

class FmuError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScalarVariable {
  std::string name;
  std::string description;
  VariableType type = VariableType::Real;
  std::string typeName;     // the type element as declared ("Real", "Float64", "Int32", ...)
  std::string unsupported;  // why the tools cannot set or record it ("of type Float32", "an array"); empty: they can
  ValueReference valueReference = 0;
  std::string causality = "local";
  std::string variability = "continuous";
  std::string initial;               // the explicit attribute, or the standard's default
  std::optional<std::string> start;  // text of the start attribute
  std::string unit;                  // of a Real (its own or its declared type's); may be empty
  std::optional<std::size_t> derivative;  // 1-based index of the variable this is the derivative of

  VariableRef ref() const { return VariableRef{name, type, valueReference}; }
  // Whether the importer may set it before initialization (parameters, inputs, exact or
  // approximate start values; never constants, the independent variable or FMI 3.0's structural
  // parameters).
  bool settableBeforeInitialization() const;
};

struct DefaultExperiment {
  std::optional<double> startTime, stopTime, tolerance, stepSize;
};

struct ModelDescription {
  FmiVersion version = FmiVersion::Fmi2;
  std::string fmiVersion;
  std::string modelName;
  std::string guid;  // the GUID (FMI 2.0) or the instantiationToken (FMI 3.0)
  std::optional<std::string> modelExchangeIdentifier;
  std::optional<std::string> coSimulationIdentifier;
  // providesDirectionalDerivative (FMI 2.0) or providesDirectionalDerivatives (FMI 3.0) of <ModelExchange>
  bool modelExchangeProvidesDirectionalDerivative = false;
  std::size_t numberOfEventIndicators = 0;
  // A feature of the unit the tools cannot drive (FMI 3.0 clocks, arrays among the states or
  // event indicators), named for the error; empty when there is none.
  std::string unsupportedFeature;
  std::vector<std::string> logCategories;
  DefaultExperiment defaultExperiment;
  std::vector<ScalarVariable> variables;
  std::vector<std::size_t> states;       // 0-based variable indices, in state order
  std::vector<std::size_t> derivatives;  // 0-based variable indices, same order

  const ScalarVariable* find(std::string_view name) const;
  // The first variable of the type with that value reference (aliases share one), or null.
  const ScalarVariable* find(VariableType type, ValueReference valueReference) const;

  std::unordered_map<std::string, std::size_t> byName;
  std::unordered_map<std::uint64_t, std::size_t> byReference;  // key: type << 32 | value reference
};

// Strict parsers for values given as text (whole text, no surrounding blanks); nullopt when the
// text is not a value of the type. Real accepts finite numbers only; Boolean "true", "false",
// "1", "0".
std::optional<double> parseReal(std::string_view text);
std::optional<int> parseInteger(std::string_view text);
std::optional<bool> parseBoolean(std::string_view text);

// Reads and checks modelDescription.xml of either version; throws FmuError naming what is wrong.
ModelDescription readModelDescription(const std::string& path);
ModelDescription parseModelDescription(std::string_view xml);

}  // namespace zarnivo::sim
