/*
 * Replaces the variable references in a unit's log text by variable names. expandValueReferences()
 * scans for '#' from left to right and hands the text between two of them to referenced(), which
 * parses it and looks it up in the model description. logLine() puts instance name, status and
 * category before the expanded text.
 */
#include "experiment/unit_messages.h"

#include <charconv>

namespace zarnivo::sim {
namespace {

bool referenceType(char c, VariableType& type) {
  switch (c) {
    case 'r': type = VariableType::Real; return true;
    case 'i': type = VariableType::Integer; return true;
    case 'b': type = VariableType::Boolean; return true;
    case 's': type = VariableType::String; return true;
    default: return false;
  }
}

// The variable a reference between two '#' names, or null.
const ScalarVariable* referenced(std::string_view reference, const ModelDescription& md) {
  const bool typed = md.version == FmiVersion::Fmi2;
  VariableType type{};
  // The length is tested first, so reference[0] exists when the type letter is read; "r" alone
  // fails for want of a digit.
  if (reference.size() < (typed ? 2u : 1u) || (typed && !referenceType(reference[0], type))) return nullptr;
  const std::string_view digits = typed ? reference.substr(1) : reference;
  ValueReference vr = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), vr);
  // The number must fill the whole text: "47x" stops from_chars early, and a value too large for a
  // ValueReference sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return nullptr;
  if (typed) return md.find(type, vr);
  for (VariableType t : {VariableType::Real, VariableType::Integer, VariableType::Boolean, VariableType::String})
    if (const ScalarVariable* v = md.find(t, vr)) return v;
  return nullptr;
}

}  // namespace

std::string expandValueReferences(std::string_view text, const ModelDescription& md) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t hash = text.find('#', i);
    out.append(text.substr(i, hash == std::string_view::npos ? std::string_view::npos : hash - i));
    if (hash == std::string_view::npos) break;
    if (hash + 1 < text.size() && text[hash + 1] == '#') {
      out += '#';
      i = hash + 2;
      continue;
    }
    // FMI 2.0: #<type><digits>#; FMI 3.0: #<digits># (value references are unique across types).
    const std::size_t close = text.find('#', hash + 1);
    const ScalarVariable* variable = nullptr;
    if (close != std::string_view::npos) variable = referenced(text.substr(hash + 1, close - hash - 1), md);
    if (variable == nullptr) {
      // Only the opening '#' is passed over, since the next one may open a real reference: in FMI
      // 2.0 "a#b #r47#" keeps "a#b " and still expands r47.
      out += '#';
      i = hash + 1;
      continue;
    }
    out += variable->name;
    i = close + 1;
  }
  return out;
}

std::string logLine(const LogMessage& m, const ModelDescription& md) {
  return std::string(m.instanceName) + " [" + statusLabel(m.status) + "] " + std::string(m.category) + ": " +
         expandValueReferences(m.text, md);
}

}  // namespace zarnivo::sim
