// Helpers of the tool tests: running zarnivo-sim, reading its CSV, building archives.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/fmu_archive.h"

namespace zarnivo::sim::testing {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell); `environment` entries NAME=VALUE are added.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});
ProcessResult runSim(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
// Whether the last line of zarnivo-sim's stderr is its error line and names `fragment`.
bool isErrorLine(const std::string& err, const std::string& fragment);

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<double>> rows;
  std::size_t column(const std::string& name) const;
};
Csv readCsv(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);

// Writes a zip archive holding the given (name, contents) entries.
void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// The toy unit's archive entries, with modelDescription.xml passed through `edit`.
std::vector<std::pair<std::string, std::string>> toyEntries(std::string modelDescription);
std::string toyModelDescription();
// The same for the FMI 3.0 twin.
std::vector<std::pair<std::string, std::string>> toy3Entries(std::string modelDescription);
std::string toy3ModelDescription();

// Expects parseModelDescription to refuse `xml` with an FmuError whose text holds `message`.
void expectRefusedDescription(const std::string& xml, const std::string& message);

// Replaces the first occurrence of `from` in `text` (which must contain it).
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace zarnivo::sim::testing
