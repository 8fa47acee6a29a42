/*
 * Turns CSV records into a table of typed start values, one row per case. readCaseFile gets the
 * records from readCaseRecords, splits off the first as the header and passes the rest to
 * makeCaseTable. That function resolves each header name to a settable variable, then parses every
 * cell against the variable of its column. Errors of the CSV and experiment code are rethrown as
 * CaseError with the place in front.
 */
#include "sweep/cases.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "experiment/settings.h"

namespace zarnivo::sim {
namespace {

std::string place(const CaseSource& source, const CsvRecord& record, bool header) {
  if (source.fileLines) return source.name + ":" + std::to_string(record.line) + ": ";
  return header ? source.name + " header: " : "case " + std::to_string(record.line) + ": ";
}

}  // namespace

CaseTable makeCaseTable(const ModelDescription& md, const CsvRecord& header, const std::vector<CsvRecord>& rows,
                        const CaseSource& source) {
  CaseTable table;
  // Kept parallel to table.inputs: entry i describes column i, both in the header and in every
  // row.
  std::vector<const ScalarVariable*> variables;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& name = header.fields[i];
    if (name.empty())
      throw CaseError(place(source, header, true) + "empty variable name in column " + std::to_string(i + 1));
    // insert() reports false for a name already present, so no two columns can set the same
    // variable.
    if (!seen.insert(name).second)
      throw CaseError(place(source, header, true) + "variable '" + name + "' appears twice");
    try {
      variables.push_back(&settableVariable(md, name, "in the header"));
    } catch (const ExperimentError& error) {
      throw CaseError(place(source, header, true) + error.what());
    }
    table.inputs.push_back(variables.back()->ref());
  }
  if (rows.empty()) throw CaseError(source.name + ": no cases (only a header)");
  table.cases.reserve(rows.size());
  for (const CsvRecord& row : rows) {
    // The loop below indexes row.fields by header column, so the counts must agree first.
    if (row.fields.size() != variables.size())
      throw CaseError(place(source, row, false) + std::to_string(row.fields.size()) + " value" +
                      (row.fields.size() == 1 ? "" : "s") + " where the header names " +
                      std::to_string(variables.size()) + " variable" + (variables.size() == 1 ? "" : "s"));
    std::vector<StartValue> values;
    values.reserve(variables.size());
    for (std::size_t i = 0; i < variables.size(); ++i) {
      try {
        values.push_back(parseStartValue(*variables[i], row.fields[i]));
      } catch (const ExperimentError& error) {
        throw CaseError(place(source, row, false) + error.what());
      }
    }
    table.cases.push_back(std::move(values));
  }
  return table;
}

std::vector<CsvRecord> readCaseRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CaseError("cannot read '" + path + "': " + std::strerror(errno));
  std::ostringstream text;
  // Inserting an empty file sets the fail bit of text, not of in, so an empty file gets past the
  // next check.
  text << in.rdbuf();
  if (in.bad()) throw CaseError("cannot read '" + path + "'");
  std::vector<CsvRecord> records;
  try {
    records = parseCsv(text.str());
  } catch (const CsvError& error) {
    throw CaseError(path + ": " + error.what());
  }
  if (records.empty()) throw CaseError(path + ": empty file (expected a header of variable names)");
  return records;
}

CaseTable readCaseFile(const ModelDescription& md, const std::string& path) {
  std::vector<CsvRecord> records = readCaseRecords(path);
  // The header is moved out before the erase, which shifts the rows down over the first element; a
  // reference would then show the first case.
  const CsvRecord header = std::move(records.front());
  records.erase(records.begin());
  return makeCaseTable(md, header, records, CaseSource{path, true});
}

}  // namespace zarnivo::sim
