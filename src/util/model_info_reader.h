// Reader of the model info file (equation and function tables).
//
// The reader is a scanner for exactly the layout the generator writes, not a general JSON parser.
// Every scan is bounded by the end of the text. Errors, including a malformed file, unwind through
// throwStreamPrint with a message that names the file and what the scanner found.
#pragma once

#include <cstddef>

#include "base/runtime_data.h"

// Profiling switches of the generated code: bit 0 profiles the marked blocks (tags "system" and
// "tornsystem"), bit 1 profiles every equation. 0 in this unit.
extern int measure_time_flag;

// Reads the info file if infoText is not set yet and fills both tables. The path is fileName (with
// the inputPath flag set: its value, "/" and fileName). A null fileName means the unit has no info
// file: the tables are made with nEquations + 1 entries, no texts, and nothing is read. A text
// already in infoText (infoSize bytes) is scanned as it is and left to its owner; a text read here
// is released at the end and infoText cleared.
void modelInfoInit(ModelInfo* modelInfo);
// Scans an info text of the given size into the tables of modelInfo (size fields as for
// modelInfoInit). The text needs no terminator. fileName only names the file in messages.
void modelInfoParse(ModelInfo* modelInfo, const char* text, size_t size);
void freeModelInfo(ModelInfo* modelInfo);

// Copies of table entries; both read the file first when the tables do not exist yet. An index
// outside the table gives an entry with that id and no texts.
EquationInfo modelInfoGetEquation(ModelInfo* modelInfo, int ix);
FunctionInfo modelInfoGetFunction(ModelInfo* modelInfo, int ix);
int modelInfoGetEquationIndexByProfileBlock(ModelInfo* modelInfo, int profileBlock);

// Scanner steps over a NUL-terminated text: each returns the position after what it skipped and
// throws on malformed input. skipObjectRest starts after the opening brace; first is non-zero when
// no member has been read yet.
const char* skipValue(const char* text);
const char* skipObjectRest(const char* text, int first);
