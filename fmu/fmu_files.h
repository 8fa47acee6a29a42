// Generation of the unit's descriptive files from the model's variable and equation tables: the
// modelDescription.xml of each archive (FMI 2.0 and FMI 3.0) and the model info file
// resources/Zarnivo_info.json they share.
#pragma once

#include <string>

namespace fmu {

// The complete modelDescription.xml text. Throws std::runtime_error when the variable table uses
// a unit the generator does not know how to define.
std::string modelDescriptionXml();
// The same unit's modelDescription.xml for FMI 3.0.
std::string modelDescriptionXml3();

// The complete Zarnivo_info.json text, in the layout the runtime's info-file reader accepts.
std::string infoFileJson();

// Shortest text that reads back as exactly `value`.
std::string formatReal(double value);

}  // namespace fmu
