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
  static const std::regex base(R"(^(libc|libm|libdl|libpthread|librt)\.so\.[0-9]+$|^ld-linux.*\.so\.[0-9]+$)");
  return std::regex_match(soname, base);
}

std::string command(const std::string& text) {
  const fmutest::CommandResult r = fmutest::run(text + " 2>&1");
  EXPECT_EQ(r.status, 0) << text << "\n" << r.output;
  return r.output;
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

// Each platform folder holds its one binary, and nothing else is in the archive.
TEST(Archive, HoldsExactlyTheUnitsFiles) {
  REQUIRE_ARCHIVE();
  std::set<std::string> entries(fmu->entries.begin(), fmu->entries.end());
  EXPECT_EQ(entries.size(), fmu->entries.size()) << "duplicate entries";
  std::set<std::string> expected = {"modelDescription.xml", "binaries/linux64/Zarnivo.so", "resources/Zarnivo_info.json",
                                    "resources/Zarnivo_flags.json"};
#ifdef ZARNIVO_WIN64
  expected.insert("binaries/win64/Zarnivo.dll");
#endif
  EXPECT_EQ(entries, expected);

  // The packed descriptive files are the generated ones.
  EXPECT_EQ(fmutest::readFile(fmu->dir.path() / "modelDescription.xml"), fmutest::readFile(ZARNIVO_MD_FILE));
  EXPECT_EQ(fmutest::readFile(fmu->dir.path() / "resources/Zarnivo_info.json"), fmutest::readFile(ZARNIVO_INFO_FILE));
  // The co-simulation settings select CVODE.
  static const std::regex cvode(R"re("s"\s*:\s*"cvode")re");
  EXPECT_TRUE(std::regex_search(fmutest::readFile(fmu->dir.path() / "resources/Zarnivo_flags.json"), cvode));
}

// The FMI 3.0 archive: the same library in the FMI 3.0 platform folders, its own description, the
// same resources.
TEST(Archive, Fmi3ArchiveHoldsTheSameUnit) {
  REQUIRE_ARCHIVE();
  if (!fs::exists(ZARNIVO_FMU3_FILE)) FAIL() << ZARNIVO_FMU3_FILE << " is missing: build the Zarnivo_fmu3 target";
  fmutest::TempDir dir;
  const std::vector<std::string> entries = fmutest::archiveEntries(ZARNIVO_FMU3_FILE, &dir.path());
  std::set<std::string> expected = {"modelDescription.xml", "binaries/x86_64-linux/Zarnivo.so",
                                    "resources/Zarnivo_info.json", "resources/Zarnivo_flags.json"};
#ifdef ZARNIVO_WIN64
  // (The stripped DLL carries the time of its staging: its bytes differ from the other archive's.)
  expected.insert("binaries/x86_64-windows/Zarnivo.dll");
#endif
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
  EXPECT_EQ(entries.size(), expected.size()) << "duplicate entries";
  EXPECT_EQ(fmutest::readFile(dir.path() / "modelDescription.xml"), fmutest::readFile(ZARNIVO_MD3_FILE));
  for (const char* same : {"binaries/x86_64-linux/Zarnivo.so", "resources/Zarnivo_info.json",
                           "resources/Zarnivo_flags.json"}) {
    const std::string fmi2Entry = std::string(same) == "binaries/x86_64-linux/Zarnivo.so"
                                      ? "binaries/linux64/Zarnivo.so"
                                      : same;
    EXPECT_EQ(fmutest::readFile(dir.path() / same), fmutest::readFile(fmu->dir.path() / fmi2Entry)) << same;
  }
}

// Zarnivo.so needs glibc's own libraries only: LAPACK, BLAS, cminpack, CVODE and the C++ runtime
// are inside it.
TEST(Archive, LinuxBinaryNeedsOnlyGlibc) {
  REQUIRE_ARCHIVE();
  const std::string dynamic = command("LC_ALL=C readelf -d " + fmutest::quoted(fmu->binaries() / "Zarnivo.so"));
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  const std::vector<std::string> libraries = matches(dynamic, needed);
  EXPECT_FALSE(libraries.empty()) << dynamic;
  for (const std::string& lib : libraries) {
#ifdef ZARNIVO_SANITIZED
    if (lib.find("san.so") != std::string::npos || lib.rfind("libstdc++", 0) == 0 || lib.rfind("libgcc_s", 0) == 0)
      continue;  // the sanitizers' runtimes and the shared C++ runtime they need
#endif
    EXPECT_TRUE(isBaseSystem(lib)) << "Zarnivo.so needs " << lib;
  }
}

#ifndef ZARNIVO_SANITIZED
// The symbol versions Zarnivo.so asks for: none of glibc newer than 2.28 (it loads on RHEL 8,
// Debian 10, Ubuntu 18.10 and later) and none of the C++ runtime (linked in).
TEST(Archive, LinuxBinaryAsksForNoGlibcNewerThan228) {
  REQUIRE_ARCHIVE();
  const std::string symbols = command("LC_ALL=C objdump -T " + fmutest::quoted(fmu->binaries() / "Zarnivo.so"));
  static const std::regex version(R"(\b(GLIBC_[0-9.]+|GLIBCXX_[0-9.]+|CXXABI_[0-9.]+)\b)");
  std::set<std::string> versions;
  for (const std::string& v : matches(symbols, version)) versions.insert(v);
  ASSERT_FALSE(versions.empty()) << symbols.substr(0, 2000);
  std::string newest = "GLIBC_2.0";
  auto numbers = [](const std::string& v) {
    std::vector<int> parts;
    std::istringstream text(v.substr(v.find('_') + 1));
    for (std::string part; std::getline(text, part, '.');) parts.push_back(std::stoi(part));
    return parts;
  };
  for (const std::string& v : versions) {
    EXPECT_EQ(v.rfind("GLIBC_", 0), 0u) << "Zarnivo.so asks for " << v;
    if (v.rfind("GLIBC_", 0) == 0 && numbers(v) > numbers(newest)) newest = v;
  }
  EXPECT_LE(numbers(newest), numbers("GLIBC_2.28")) << "Zarnivo.so asks for " << newest;
  std::printf("Zarnivo.so asks for glibc %s at most\n", newest.c_str() + 6);
}
#endif

#ifdef ZARNIVO_WIN64
// Zarnivo.dll imports from Windows' own DLLs only (libstdc++, libgcc, winpthreads and the
// libraries are inside it) and exports the interface and nothing else.
TEST(Archive, WindowsBinaryImportsSystemDllsAndExportsTheInterface) {
  REQUIRE_ARCHIVE();
  const fs::path dll = fmu->dir.path() / "binaries" / "win64" / "Zarnivo.dll";
  const std::string headers = command("LC_ALL=C x86_64-w64-mingw32-objdump -p " + fmutest::quoted(dll));
  static const std::regex imported(R"(DLL Name: (\S+))");
  static const std::regex system(R"(^(KERNEL32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ADVAPI32|USER32|WS2_32)\.dll$)",
                                 std::regex::icase);
  const std::vector<std::string> dlls = matches(headers, imported);
  EXPECT_FALSE(dlls.empty()) << headers.substr(0, 2000);
  for (const std::string& name : dlls) EXPECT_TRUE(std::regex_match(name, system)) << "Zarnivo.dll imports " << name;

  // The export table: "[ordinal] name" lines after the name pointer table's heading.
  const size_t table = headers.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos) << headers.substr(0, 2000);
  std::set<std::string> exported;
  static const std::regex entry(R"(\[\s*[0-9]+\]\s+(\S+))");
  const std::string exportsText = headers.substr(table, headers.find("\n\n", table) - table);
  for (const std::string& name : matches(exportsText, entry)) exported.insert(name);
  std::set<std::string> linuxExports;
  const std::string dynamic =
      command("nm -D --defined-only " + fmutest::quoted(fmu->binaries() / "Zarnivo.so") + " | awk '{print $3}'");
  std::istringstream names(dynamic);
  for (std::string name; std::getline(names, name);)
    if (!name.empty()) linuxExports.insert(name.substr(0, name.find('@')));
  EXPECT_EQ(exported, linuxExports);
}
#endif

}  // namespace
