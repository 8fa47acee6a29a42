// The cases of a parameter study: a header of variable names (parameters or start values) and
// one row of values per case, checked against the unit before any case runs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "archive/model_description.h"
#include "driver/simulation.h"
#include "experiment/csv.h"

namespace zarnivo::sim {

class CaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CaseTable {
  std::vector<VariableRef> inputs;              // the header, in column order
  std::vector<std::vector<StartValue>> cases;   // one value per input, in column order
  std::size_t size() const { return cases.size(); }
};

// Where the records come from, for messages: a file ("cases.csv:4: ...", records carry their
// line) or rows given in memory, records carrying their 1-based case number: the cases of a
// sweep ("case 3: invalid value ..."; names: "unknown variable 'X' in the cases") or the values
// of one run ("... in parameters").
struct CaseSource {
  std::string name;
  bool fileLines = true;
  bool numberedCases = true;  // rows in memory: "case N: " before a message about a value
};

// Checks every name and value; throws CaseError naming the place and what is wrong (unknown or
// unsettable variable, repeated name, value that does not parse as the variable's type, a row
// with another number of values than the header, no cases).
CaseTable makeCaseTable(const ModelDescription& md, const CsvRecord& header, const std::vector<CsvRecord>& rows,
                        const CaseSource& source);
CaseTable readCaseFile(const ModelDescription& md, const std::string& path);
// The records of a case file, the header first (at least one record; a UTF-8 byte-order mark at
// the start, as spreadsheet programs write one, is skipped); throws CaseError.
std::vector<CsvRecord> readCaseRecords(const std::string& path);

}  // namespace zarnivo::sim
