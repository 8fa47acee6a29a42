// Comma-separated files of the tools: trajectories as zarnivo-sim writes them, fields and numbers
// in one form for every file the tools write, and a reader for the files users give them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/simulation.h"

namespace zarnivo::sim {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field, quoted when it holds a comma, quote or line break.
std::string csvField(std::string_view text);
// Appends `value` in its shortest form that reads back exactly.
void appendNumber(std::string& line, double value);

// Header "time,NAME..." and one row per recorded row.
void writeCsv(const Trajectory& trajectory, const std::string& path);

// Throws OutputError when a file cannot be written at `path`: its directory is missing or not
// writable, or the path is a directory. The tools check every output before the run, so that a
// long simulation does not end in this error.
void checkWritable(const std::string& path);

// A file written whole or not at all: a temporary file beside `path` is created at once (so that
// an unwritable place shows before any work), filled by commit() and renamed over `path`; without
// commit() it is removed again.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path);  // throws OutputError
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();
  void commit(std::string_view contents);  // throws OutputError
  const std::string& path() const { return path_; }

 private:
  void discard() noexcept;
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

struct CsvRecord {
  std::size_t line = 0;  // 1-based line the record starts on
  std::vector<std::string> fields;
};

// Records of a CSV text: fields separated by commas, optionally quoted ("" inside quotes is a
// quote), blanks around unquoted fields dropped, blank lines skipped, LF or CRLF line ends.
// Throws CsvError "line N: ..." for an unterminated quote or text after a closing quote.
std::vector<CsvRecord> parseCsv(std::string_view text);

}  // namespace zarnivo::sim
