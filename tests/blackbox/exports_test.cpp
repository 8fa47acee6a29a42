// The library's dynamic symbol table holds exactly the export table: the 44 FMI 2.0 and the 75
// FMI 3.0 interface functions, the runtime entry points and the replaceable hooks.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "blackbox/unit_loader.h"
#include "fmi3/fmi3_abi.h"

namespace {

// Compares two sets of symbol names: the one built here from the two FMI function lists plus
// eleven fixed names, and the one nm reads from the built library. Equality fails in both
// directions, on a missing export and on an extra one. A second test checks the FMI 2.0 platform
// and version strings.
std::set<std::string> expectedExports() {
  std::set<std::string> names = {
      "mrv_init", "mrv_init_nogc", "printInfo", "krc_assert", "krc_assert_warning",
      "krc_assert_withEquationIndexes", "krc_assert_warning_withEquationIndexes", "krc_terminate", "krc_throw",
      "mrv_thread_data_key", "mrv_init_once",
  };
#define EXPECT_NAME(name) names.insert(#name);
  FMI2_FUNCTION_LIST(EXPECT_NAME)
  FMI3_FUNCTION_LIST(EXPECT_NAME)
#undef EXPECT_NAME
  return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheExportTable) {
  const std::string command = "nm -D --defined-only '" + blackbox::libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Symbol versions follow an '@' and are cut off; without one, find gives npos and substr keeps
    // the whole name. Lines lacking three fields are skipped.
    if (fields >> address >> kind >> name) exported.insert(name.substr(0, name.find('@')));
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  const std::set<std::string> expected = expectedExports();
  EXPECT_EQ(expected.size(), 44u + 75u + 11u);
  EXPECT_EQ(exported, expected);
}

TEST(Exports, PlatformAndVersion) {
  EXPECT_STREQ(blackbox::api().fmi2GetTypesPlatform(), "default");
  EXPECT_STREQ(blackbox::api().fmi2GetVersion(), "2.0");
}

}  // namespace
