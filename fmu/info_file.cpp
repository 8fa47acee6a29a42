// The model info file (resources/Zarnivo_info.json) from the variable and equation tables.
//
// The runtime reads it with a small scanner, not a JSON parser: keys come in a fixed order, the
// members of an equation object follow each other with no white space, and white space elsewhere
// is limited to spaces and line feeds (never tabs). Values it skips are strings, numbers, arrays
// and objects only: no true, false or null.
#include <cstdio>
#include <string>

#include "fmu_files.h"
#include "model/variable_table.h"

#if __has_include("model/equation_table.h")
#include "model/equation_table.h"
#define ZARNIVO_HAVE_EQUATION_TABLE 1
#endif

namespace fmu {
namespace {

std::string jsonString(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", *p);
          out += buffer;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

const char* kindName(VarKind kind) {
  switch (kind) {
    case VarKind::State: return "state";
    case VarKind::Derivative: return "derivative";
    case VarKind::Algebraic: return "algebraic";
    case VarKind::Discrete: return "discrete";
    case VarKind::FreeParameter: return "parameter";
    case VarKind::BoundParameter: return "bound parameter";
  }
  return "";
}

std::string source(const SourceSpan& s) {
  return "{\"file\":" + jsonString(s.file) + ",\"lineStart\":" + std::to_string(s.lineStart) +
         ",\"colStart\":" + std::to_string(s.colStart) + ",\"lineEnd\":" + std::to_string(s.lineEnd) +
         ",\"colEnd\":" + std::to_string(s.colEnd) + "}";
}

template <class Record>
std::string variable(const Record& v, const char* type, const char* unit) {
  return jsonString(v.name) + ":{\"comment\":" + jsonString(v.description) + ",\"kind\":" +
         jsonString(kindName(v.kind)) + ",\"type\":" + jsonString(type) + ",\"unit\":" + jsonString(unit) +
         ",\"source\":" + source(v.source) + "}";
}

std::string variables() {
  std::string out = "{\n";
  bool first = true;
  auto add = [&](const std::string& entry) {
    if (!first) out += ",\n";
    first = false;
    out += entry;
  };
  for (const RealVarRecord& v : kRealVars) add(variable(v, "Real", v.unit));
  for (const RealVarRecord& v : kRealParams) add(variable(v, "Real", v.unit));
  for (const AliasEntry& a : kRealAliases)
    add(jsonString(a.name) + ":{\"comment\":" + jsonString(a.description) +
        ",\"kind\":\"alias\",\"type\":\"Real\",\"unit\":" + jsonString(a.unit) +
        ",\"alias\":" + jsonString(kRealVars[a.targetVr].name) + ",\"negated\":" + (a.negate ? "1" : "0") +
        "}");
  for (const IntVarRecord& v : kIntVars) add(variable(v, "Integer", ""));
  for (const IntVarRecord& v : kIntParams) add(variable(v, "Integer", ""));
  for (const BoolVarRecord& v : kBoolVars) add(variable(v, "Boolean", ""));
  for (const BoolVarRecord& v : kBoolParams) add(variable(v, "Boolean", ""));
  return out + "\n}";
}

// One equation object: the index, then section, tag and defines when the table has them, written
// without white space so the reader recognises each member.
std::string equation(int eqIndex) {
  std::string out = "{\"eqIndex\":" + std::to_string(eqIndex);
#ifdef ZARNIVO_HAVE_EQUATION_TABLE
  const EquationTableEntry& e = zarnivoEquation(eqIndex);
  if (e.eqIndex == eqIndex) {
    if (e.section != nullptr && *e.section != '\0') out += ",\"section\":" + jsonString(e.section);
    if (e.tag != nullptr && *e.tag != '\0') out += ",\"tag\":" + jsonString(e.tag);
    if (!e.defines.empty()) {
      out += ",\"defines\":[";
      for (size_t i = 0; i < e.defines.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonString(e.defines[i]);
      }
      out += ']';
    }
  }
#endif
  return out + "}";
}

}  // namespace

std::string infoFileJson() {
#ifdef ZARNIVO_HAVE_EQUATION_TABLE
  static_assert(kZarnivoEquationCount == kNumEquations, "equation table and model sizes disagree");
#endif
  std::string out = "{\"format\":\"Transformational debugger info\",\n\"version\":1,\n";
  out += "\"info\":{\"name\":" + jsonString(kModelName) + ",\"description\":\"\"},\n";
  out += "\"variables\":" + variables() + ",\n";
  out += "\"equations\":[";
  for (int i = 0; i < kNumEquations; ++i) {
    if (i > 0) out += ",\n";
    out += equation(i);
  }
  out += "],\n";
  out += "\"functions\":[]\n}\n";
  return out;
}

}  // namespace fmu
