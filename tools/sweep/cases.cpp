/*
 * Turns a CSV file, or rows already in memory, into start values typed by the model description.
 * The first record of a file is the header, and its names are resolved before any row is looked
 * at, because the variable found for a column decides how that column's fields are parsed. Errors
 * from the CSV parser and the experiment layer are rethrown as CaseError with the place in front,
 * so the first problem ends the call.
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

// Gives "cases.csv:4: " for a file, "case 3: " for a numbered row in memory, and nothing for a
// header in memory, which has no case number to show.
std::string place(const CaseSource& source, const CsvRecord& record, bool header) {
  if (source.fileLines) return source.name + ":" + std::to_string(record.line) + ": ";
  if (header || !source.numberedCases) return "";
  return "case " + std::to_string(record.line) + ": ";
}

// What ends a message about the source's names or values given in memory: " in parameters".
std::string where(const CaseSource& source, bool header) {
  if (source.fileLines) return header ? " in the header" : "";
  return source.numberedCases && !header ? "" : " in " + source.name;
}

}  // namespace

CaseTable makeCaseTable(const ModelDescription& md, const CsvRecord& header, const std::vector<CsvRecord>& rows,
                        const CaseSource& source) {
  CaseTable table;
  std::vector<const ScalarVariable*> variables;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& name = header.fields[i];
    if (name.empty())
      throw CaseError(place(source, header, true) + "empty variable name in column " + std::to_string(i + 1) +
                      where(source, true));
    if (!seen.insert(name).second)
      throw CaseError(place(source, header, true) + "variable '" + name + "' appears twice" + where(source, true));
    try {
      // For a header, where() returns a text that starts with a blank in both modes, so substr(1)
      // is in range and passes on "in the header" or "in parameters".
      variables.push_back(&settableVariable(md, name, where(source, true).substr(1)));
    } catch (const ExperimentError& error) {
      throw CaseError(place(source, header, true) + error.what());
    }
    table.inputs.push_back(variables.back()->ref());
  }
  if (rows.empty())
    throw CaseError(source.fileLines ? source.name + ": no cases (only a header)" : "no cases given" + where(source, true));
  table.cases.reserve(rows.size());
  for (const CsvRecord& row : rows) {
    // Checked before parsing, as the loop below indexes row.fields by column. One field under two
    // names gives "cases.csv:4: 1 value where the header names 2 variables".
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
        throw CaseError(place(source, row, false) + error.what() + where(source, false));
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
  text << in.rdbuf();
  if (in.bad()) throw CaseError("cannot read '" + path + "'");
  std::string_view contents = text.view();
  // Left in place, the mark would become part of the first variable name. substr also accepts
  // contents shorter than three bytes.
  if (contents.substr(0, 3) == "\xEF\xBB\xBF") contents.remove_prefix(3);  // a UTF-8 byte-order mark
  std::vector<CsvRecord> records;
  try {
    records = parseCsv(contents);
  } catch (const CsvError& error) {
    throw CaseError(path + ": " + error.what());
  }
  // readCaseFile takes records.front() without a check of its own and relies on this.
  if (records.empty()) throw CaseError(path + ": empty file (expected a header of variable names)");
  return records;
}

CaseTable readCaseFile(const ModelDescription& md, const std::string& path) {
  std::vector<CsvRecord> records = readCaseRecords(path);
  // The rows left after the erase keep their own line numbers, so messages still point into the
  // file.
  const CsvRecord header = std::move(records.front());
  records.erase(records.begin());
  return makeCaseTable(md, header, records, CaseSource{path, true});
}

}  // namespace zarnivo::sim
