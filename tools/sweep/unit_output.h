// What units write to the process's standard output, seen by the thread that wrote it. A unit
// reports some failures only there (the runtime diagnostics of this project's own unit, for one);
// in a sweep, lines of many cases mix on standard output, so each case keeps the text its own
// thread wrote, and a failed case's status can carry the unit's last message.
#pragma once

#include <string>
#include <string_view>

#include "archive/model_description.h"

namespace zarnivo::sim::unit_output {

// Makes standard output an unbuffered stream that passes every write on to file descriptor 1
// unchanged and keeps the last lines of each thread. Once per process; later calls do nothing.
void capture();
// Forgets what the calling thread wrote so far (a case starts).
void forget();
// The calling thread's last message since forget(): for lines in the runtime's stream format
// ("assert            | debug   | text") the text of the last message without its columns, its
// lines joined by blanks; otherwise the last line written. Empty when nothing was written.
std::string lastMessage();


// Line breaks as blanks, trailing blanks removed: one line of a report.
std::string oneLine(std::string text);
// `failure` followed by the unit's own reason, as one line: `logged` (its last problem reported to
// the logger) and the calling thread's lastMessage(), each with the references expanded, each
// once and only when `failure` does not already say it.
std::string withUnitReason(std::string failure, std::string_view logged, const ModelDescription& md);

}  // namespace zarnivo::sim::unit_output
