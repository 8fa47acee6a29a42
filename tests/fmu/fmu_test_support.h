// Helpers of the packaging tests: the variables of modelDescription.xml, a temporary directory, the
// archive's entries, and running a command.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace fmutest {

// Binary mode keeps the bytes as they are, so two files can be compared through the returned
// strings.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One ScalarVariable with the defaults of the description format applied.
struct Variable {
  int index = 0;  // 1-based position in ModelVariables
  std::string name;
  unsigned vr = 0;
  std::string type;  // Real, Integer, Boolean, String
  std::string causality;
  std::string variability;
  std::string initial;  // as written; empty when absent
  // Optional, so that a start attribute holding an empty string differs from an absent one.
  std::optional<std::string> start;
  std::optional<int> derivative;
  std::string unit;
  std::string displayUnit;
  // A handle into Description::doc, valid only while that Description exists.
  pugi::xml_node typeNode;
};

struct Description {
  pugi::xml_document doc;
  pugi::xml_node root;
  std::vector<Variable> variables;

  explicit Description(const std::string& path) {
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed) throw std::runtime_error(path + ": " + parsed.description());
    root = doc.child("fmiModelDescription");
    int index = 0;
    for (pugi::xml_node sv : root.child("ModelVariables").children("ScalarVariable")) {
      Variable v;
      v.index = ++index;
      v.name = sv.attribute("name").value();
      v.vr = sv.attribute("valueReference").as_uint();
      v.causality = sv.attribute("causality") ? sv.attribute("causality").value() : "local";
      v.variability = sv.attribute("variability") ? sv.attribute("variability").value() : "continuous";
      v.initial = sv.attribute("initial").value();
      // The type is the name of the first child element, and start, derivative and the units are
      // attributes of that element. pugixml's default parsing drops comments, so one placed ahead
      // of it does not get in the way.
      v.typeNode = sv.first_child();
      v.type = v.typeNode.name();
      if (v.typeNode.attribute("start")) v.start = v.typeNode.attribute("start").value();
      if (v.typeNode.attribute("derivative")) v.derivative = v.typeNode.attribute("derivative").as_int();
      v.unit = v.typeNode.attribute("unit").value();
      v.displayUnit = v.typeNode.attribute("displayUnit").value();
      variables.push_back(std::move(v));
    }
  }

  // Takes the 1-based index, so at(1) is variables[0]. For 0 the subtraction gives -1, which
  // becomes a huge size_t and makes vector::at throw.
  const Variable& at(int index) const { return variables.at(static_cast<size_t>(index - 1)); }

  // The type is part of the key because the same value reference may occur under different types.
  // Among aliases sharing both, the first in file order is returned; null means no match.
  const Variable* find(const std::string& type, unsigned vr) const {
    for (const Variable& v : variables)
      if (v.type == type && v.vr == vr) return &v;
    return nullptr;
  }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarnivo-fmu-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in place, so the pattern must be a
    // writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing filesystem_error, which must not
    // leave a destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would have a second destructor remove the same directory; declaring these also rules
  // out implicit moves.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Names of the archive's entries, in archive order; when `into` is given, the files are extracted
// there.
inline std::vector<std::string> archiveEntries(const std::string& archive,
                                               const std::filesystem::path* into = nullptr) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) throw std::runtime_error("cannot open " + archive);
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const std::string name = zip_get_name(zip, i, 0);
    names.push_back(name);
    // Directory entries end in a slash: they are listed but not extracted, and parent directories
    // are created as the files need them.
    if (into == nullptr || name.empty() || name.back() == '/') continue;
    // Keeps extraction below the target directory. The test is for ".." anywhere, so a name like
    // "a..b" is refused as well.
    if (name.find("..") != std::string::npos || name.front() == '/') throw std::runtime_error("unsafe entry " + name);
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    if (file == nullptr) throw std::runtime_error("cannot read entry " + name);
    const std::filesystem::path target = *into / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    char buffer[65536];
    for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;) out.write(buffer, got);
    zip_fclose(file);
  }
  zip_close(zip);
  return names;
}

struct CommandResult {
  // The wait status from pclose, not the plain exit code: on Linux an exit code of 1 arrives as
  // 256. Comparing with 0 for success works directly.
  int status;
  std::string output;
};

// Runs a shell command (the caller quotes its arguments) and captures its standard output.
inline CommandResult run(const std::string& command) {
  // popen passes on standard output only, so a caller that wants error text adds 2>&1 to the
  // command.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  return {pclose(pipe), output};
}

// The packaged archive, extracted once per test process into a temporary directory; null when the
// archive has not been built.
struct ExtractedArchive {
  TempDir dir;
  std::vector<std::string> entries;
  std::filesystem::path binaries() const { return dir.path() / "binaries" / "linux64"; }
};

inline const ExtractedArchive* extractedArchive(const std::string& archive) {
  // The static is initialized once, so the path given in the first completed call decides the
  // result for the whole process, null included. If extraction throws, the static stays
  // uninitialized and the next call tries again. The directory is removed when statics are
  // destroyed at exit.
  static const std::unique_ptr<ExtractedArchive> extracted = [&]() -> std::unique_ptr<ExtractedArchive> {
    if (!std::filesystem::exists(archive)) return nullptr;
    auto a = std::make_unique<ExtractedArchive>();
    a->entries = archiveEntries(archive, &a->dir.path());
    return a;
  }();
  return extracted.get();
}

// Inside single quotes the shell leaves spaces and $ in the path alone.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace fmutest
