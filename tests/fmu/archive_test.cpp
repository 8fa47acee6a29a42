// The archive: exactly the unit's files, and a binary that loads with nothing but the base system
// and what the archive carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_test_support.h"

namespace {

namespace fs = std::filesystem;
using fmutest::ExtractedArchive;

const ExtractedArchive* archive() { return fmutest::extractedArchive(ZARNIVO_FMU_FILE); }

#define REQUIRE_ARCHIVE()                                                                 \
  const ExtractedArchive* fmu = archive();                                                \
  if (fmu == nullptr) FAIL() << ZARNIVO_FMU_FILE << " is missing: build the Zarnivo_fmu target"

// glibc's libraries and the dynamic loader: present on every Linux system.
bool isBaseSystem(const std::string& soname) {
  static const std::regex base(R"(^(libc|libm|libdl|libpthread|librt)\.so\.[0-9]+$|^ld-linux.*\.so\.[0-9]+$|^linux-vdso\.so\.[0-9]+$)");
  return std::regex_match(soname, base);
}

struct DynamicSection {
  std::vector<std::string> needed;
  std::vector<std::string> runPaths;  // RUNPATH and RPATH entries
};

DynamicSection dynamicSection(const fs::path& elf) {
  const fmutest::CommandResult r = fmutest::run("LC_ALL=C readelf -d " + fmutest::quoted(elf) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  DynamicSection d;
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  static const std::regex path(R"(\((RUNPATH|RPATH)\)\s+Library r(un)?path: \[([^\]]*)\])");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), needed), end; it != end; ++it)
    d.needed.push_back((*it)[1]);
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), path), end; it != end; ++it) {
    std::string list = (*it)[3];
    for (size_t start = 0;;) {
      const size_t colon = list.find(':', start);
      d.runPaths.push_back(list.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return d;
}

TEST(Archive, HoldsExactlyTheUnitsFiles) {
  REQUIRE_ARCHIVE();
  std::set<std::string> entries(fmu->entries.begin(), fmu->entries.end());
  EXPECT_EQ(entries.size(), fmu->entries.size()) << "duplicate entries";
  for (const char* required : {"modelDescription.xml", "binaries/linux64/Zarnivo.so", "resources/Zarnivo_info.json",
                               "resources/Zarnivo_flags.json"})
    EXPECT_EQ(entries.erase(required), 1u) << required;
  // Whatever else there is: shared libraries next to Zarnivo.so.
  static const std::regex bundled(R"(^binaries/linux64/lib[^/]+\.so(\.[0-9]+)*$)");
  for (const std::string& e : entries) EXPECT_TRUE(std::regex_match(e, bundled)) << "unexpected entry " << e;

  // The packed descriptive files are the generated ones.
  EXPECT_EQ(fmutest::readFile(fmu->dir.path() / "modelDescription.xml"), fmutest::readFile(ZARNIVO_MD_FILE));
  EXPECT_EQ(fmutest::readFile(fmu->dir.path() / "resources/Zarnivo_info.json"), fmutest::readFile(ZARNIVO_INFO_FILE));
  // The co-simulation settings select CVODE.
  static const std::regex cvode(R"re("s"\s*:\s*"cvode")re");
  EXPECT_TRUE(std::regex_search(fmutest::readFile(fmu->dir.path() / "resources/Zarnivo_flags.json"), cvode));
}

// Starting at Zarnivo.so, every needed library is either part of the base system or shipped in
// binaries/linux64, and every shipped binary that needs one finds it through $ORIGIN.
TEST(Archive, NeededLibrariesAreBaseSystemOrBundled) {
  REQUIRE_ARCHIVE();
  const fs::path dir = fmu->binaries();
  std::vector<std::string> pending = {"Zarnivo.so"};
  std::set<std::string> seen(pending.begin(), pending.end());
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    const DynamicSection d = dynamicSection(dir / name);
    bool needsBundled = false;
    for (const std::string& lib : d.needed) {
      if (isBaseSystem(lib)) continue;
      needsBundled = true;
      EXPECT_TRUE(fs::exists(dir / lib)) << name << " needs " << lib << ", which is neither base system nor bundled";
      if (fs::exists(dir / lib) && seen.insert(lib).second) pending.push_back(lib);
    }
    if (needsBundled) {
      EXPECT_NE(std::find(d.runPaths.begin(), d.runPaths.end(), "$ORIGIN"), d.runPaths.end())
          << name << " has no $ORIGIN run path";
    }
    if (name == "Zarnivo.so") {
#ifndef ZARNIVO_SANITIZED
      for (const std::string& lib : d.needed) {
        EXPECT_TRUE(lib.rfind("libstdc++", 0) != 0 && lib.rfind("libgcc_s", 0) != 0)
            << "the C++ runtime is linked statically, yet Zarnivo.so needs " << lib;
      }
#endif
    }
  }
}

// With no library path of its own, the loader finds every non-base library inside the archive.
TEST(Archive, LoaderResolvesBundledLibrariesFromTheArchive) {
  REQUIRE_ARCHIVE();
  const fs::path so = fmu->binaries() / "Zarnivo.so";
  const fmutest::CommandResult r = fmutest::run("env LD_LIBRARY_PATH= LC_ALL=C ldd " + fmutest::quoted(so) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path dir = fs::canonical(fmu->binaries());
  static const std::regex line(R"(^\s*(\S+) => (.*?)(\s+\(0x[0-9a-f]+\))?$)");
  std::set<std::string> resolved;
  std::istringstream lines(r.output);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    const std::string name = m[1];
    const std::string where = m[2];
    EXPECT_EQ(where.find("not found"), std::string::npos) << name;
    if (isBaseSystem(name) || where.find("not found") != std::string::npos) continue;
    resolved.insert(name);
    EXPECT_EQ(fs::canonical(where).parent_path(), dir) << name << " resolved outside the archive: " << where;
  }
  // The listing was understood: every direct non-base dependency appears in it.
  for (const std::string& lib : dynamicSection(so).needed)
    if (!isBaseSystem(lib)) {
      EXPECT_TRUE(resolved.count(lib)) << lib << " missing from:\n" << r.output;
    }
}

}  // namespace
