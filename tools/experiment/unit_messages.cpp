#include "experiment/unit_messages.h"

#include <charconv>

namespace zarnivo::sim {
namespace {

const char* statusLabel(fmi2Status status) {
  switch (status) {
    case fmi2OK: return "OK";
    case fmi2Warning: return "Warning";
    case fmi2Discard: return "Discard";
    case fmi2Error: return "Error";
    case fmi2Fatal: return "Fatal";
    case fmi2Pending: return "Pending";
  }
  return "?";
}

bool referenceType(char c, VariableType& type) {
  switch (c) {
    case 'r': type = VariableType::Real; return true;
    case 'i': type = VariableType::Integer; return true;
    case 'b': type = VariableType::Boolean; return true;
    case 's': type = VariableType::String; return true;
    default: return false;
  }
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
    // #<type><digits>#
    VariableType type{};
    const std::size_t close = text.find('#', hash + 1);
    fmi2ValueReference vr = 0;
    const ScalarVariable* variable = nullptr;
    if (close != std::string_view::npos && close > hash + 2 && referenceType(text[hash + 1], type)) {
      const char* first = text.data() + hash + 2;
      const char* last = text.data() + close;
      auto [end, ec] = std::from_chars(first, last, vr);
      if (ec == std::errc() && end == last) variable = md.find(type, vr);
    }
    if (variable == nullptr) {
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
