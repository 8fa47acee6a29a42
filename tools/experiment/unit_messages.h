// Messages of a unit as the tools and the Python package show them.
#pragma once

#include <string>
#include <string_view>

#include "archive/model_description.h"
#include "driver/simulation.h"

namespace zarnivo::sim {

// The conventions for variables in messages: in FMI 2.0 "#r47#" names the Real variable with value
// reference 47 ("i", "b", "s" for Integer, Boolean, String), in FMI 3.0 "#47#" the variable with
// value reference 47; "##" is one '#'. The names come from modelDescription.xml; a reference that
// names no variable stays as it is written.
std::string expandValueReferences(std::string_view text, const ModelDescription& md);

// "INSTANCE [Status] category: text", the references expanded (no line break).
std::string logLine(const LogMessage& message, const ModelDescription& md);

}  // namespace zarnivo::sim
