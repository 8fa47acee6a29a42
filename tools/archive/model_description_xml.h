// Reading modelDescription.xml: the attribute readers and checks both versions' parsers share.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/model_description.h"

namespace zarnivo::sim::detail {

[[noreturn]] void invalid(const std::string& what);  // throws FmuError("modelDescription.xml: ...")

std::optional<double> realAttribute(const pugi::xml_node& node, const char* name);
std::size_t unsignedAttribute(const pugi::xml_node& node, const char* name, const std::string& where);
bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed);
// The common attributes of a variable element: name, valueReference, description, causality,
// variability and initial, checked, with the defaults of the version (FMI 3.0's variability
// depends on v.typeName, set before). `position` counts the variable elements from 1.
void readVariableAttributes(const pugi::xml_node& node, FmiVersion version, std::size_t position, ScalarVariable& v);
// The modelIdentifier of <ModelExchange>, <CoSimulation>, ...; nullopt when there is no such element.
std::optional<std::string> identifier(const pugi::xml_node& root, const char* element);
// The elements both versions declare alike: LogCategories and DefaultExperiment.
void readLogCategoriesAndDefaultExperiment(const pugi::xml_node& root, ModelDescription& md);
void addVariable(ModelDescription& md, ScalarVariable variable);  // refuses a name declared twice
// The unit of a floating-point variable: its own unit attribute, else its declared type's (from
// `typeUnits`, type name -> unit), else empty.
std::string unitOf(const pugi::xml_node& typeNode, const std::unordered_map<std::string, std::string>& typeUnits);

// The FMI 3.0 part of the document below the root element.
void parseFmi3(const pugi::xml_node& root, ModelDescription& md);

}  // namespace zarnivo::sim::detail
