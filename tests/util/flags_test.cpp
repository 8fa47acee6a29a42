// Flag and method tables, and the command-line checks.
#include <cstring>
#include <string>
#include <vector>

#include "util/flags.h"
#include "util_test_support.h"

namespace {

using util_test::UtilTest;

// Compares entries of the flag and method tables with literal positions and texts, then runs the
// help check and the argument parser on small command lines. The parser stores its results in the
// process-wide arrays krc_flag and krc_flagValue. The first test expects those arrays to be clear,
// and the fixture for the parser tests clears them after each of its tests, so the two depend on
// each other's good order. Args turns a word list into the argc and argv pair that the help check
// and the parser take.
TEST(FlagTables, ShapeAndTellingEntries) {
  EXPECT_STREQ(FLAG_NAME[0], "FLAG_UNKNOWN");
  EXPECT_STREQ(FLAG_DESC[0], "unknown");
  EXPECT_EQ(FLAG_TYPE[0], FLAG_TYPE_UNKNOWN);
  // FLAG_MAX is one past the last real flag, and each of the three text tables holds a closing
  // entry there. A missing or extra string shifts that entry and fails here.
  for (const char* const* table : {FLAG_NAME, FLAG_DESC, FLAG_DETAILED_DESC}) EXPECT_STREQ(table[FLAG_MAX], "FLAG_MAX");
  for (int f = 1; f < FLAG_MAX; ++f) {
    EXPECT_TRUE(FLAG_TYPE[f] == FLAG_TYPE_FLAG || FLAG_TYPE[f] == FLAG_TYPE_OPTION) << FLAG_NAME[f];
    EXPECT_GT(std::strlen(FLAG_DESC[f]), 0u) << FLAG_NAME[f];
    EXPECT_GT(std::strlen(FLAG_DETAILED_DESC[f]), 0u) << FLAG_NAME[f];
    // Comparing with the earlier names only covers each pair once. With two equal names, a search
    // by name could reach just one of the flags.
    for (int g = 1; g < f; ++g) EXPECT_STRNE(FLAG_NAME[f], FLAG_NAME[g]);
  }
  // The positions are literals on purpose: if an entry were inserted before 25, homNegStartDir
  // would move to 26 and its row would fail. A null desc leaves the description unchecked.
  const struct {
    int flag;
    const char* name;
    int type;
    const char* desc;
  } cases[] = {
      {1, "abortSlowSimulation", FLAG_TYPE_FLAG, nullptr},
      {25, "homNegStartDir", FLAG_TYPE_FLAG, "start to run along the homotopy path in the negative direction"},
      {26, "homotopyOnFirstTry", FLAG_TYPE_FLAG, "directly use the homotopy method to solve the initialization problem"},
      {41, "idaSensitivity", FLAG_TYPE_FLAG, "flag to add sensitivity information to the result files"},
      {53, "inputPath", FLAG_TYPE_OPTION,
       "value specifies a path for reading the input files i.e., model_init.xml and model_info.json"},
      {80, "nls", FLAG_TYPE_OPTION, "value specifies the nonlinear solver"},
      {98, "outputPath", FLAG_TYPE_OPTION,
       "value specifies a path for writing the output files i.e., model_res.mat, model_prof.intdata, "
       "model_prof.realdata etc."},
      {105, "s", FLAG_TYPE_OPTION, "value specifies the integration method"},
      {112, "w", FLAG_TYPE_FLAG, "shows all warnings even if a related log-stream is inactive"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(FLAG_NAME[c.flag], c.name);
    EXPECT_EQ(FLAG_TYPE[c.flag], c.type) << c.name;
    if (c.desc != nullptr) {
      EXPECT_STREQ(FLAG_DESC[c.flag], c.desc);
    }
  }
  // Ties the named constants to the same numbers as the rows above, so the enum and the tables
  // cannot drift apart unnoticed.
  EXPECT_EQ(FLAG_S, 105);
  EXPECT_EQ(FLAG_NLS, 80);
  EXPECT_EQ(FLAG_INPUT_PATH, 53);
  // Holds only while no earlier test in the process has left a flag set.
  for (int f = 0; f < FLAG_MAX; ++f) {
    EXPECT_EQ(krc_flag[f], 0);
    EXPECT_EQ(krc_flagValue[f], nullptr);
  }
}

TEST(FlagTables, FmuFlagMap) {
  EXPECT_EQ(FMU_FLAG_MAP[0], 0);
  EXPECT_EQ(FMU_FLAG_MAP[FMU_FLAG_SOLVER], 105);
  // Flag names are distinct, so finding "s" at map position 1 means that entry is 105 as well.
  EXPECT_STREQ(FLAG_NAME[FMU_FLAG_MAP[1]], "s");
  EXPECT_EQ(FMU_FLAG_MAP[FMU_FLAG_NLS], 80);
  EXPECT_STREQ(FLAG_NAME[FMU_FLAG_MAP[2]], "nls");
  EXPECT_STREQ(FLAG_NAME[FMU_FLAG_MAP[FMU_FLAG_JACOBIAN]], "jacobian");
}

TEST(MethodTables, NamesDescriptionsAndTerminators) {
  EXPECT_STREQ(SOLVER_METHOD_NAME[1], "euler");
  EXPECT_STREQ(SOLVER_METHOD_NAME[3], "rungekutta");
  EXPECT_STREQ(SOLVER_METHOD_NAME[10], "cvode");
  EXPECT_STREQ(SOLVER_METHOD_NAME[15], "optimization");
  EXPECT_STREQ(SOLVER_METHOD_DESC[1], "euler - Euler - explicit, fixed step size, order 1");
  EXPECT_STREQ(SOLVER_METHOD_DESC[6],
               "imprungekutta - Runge-Kutta methods based on Radau and Lobatto IIA - implicit, fixed step size, "
               "order 1-6(selected manually by flag -impRKOrder)");
  // The trailing space belongs to the stored text, and the comparison includes it.
  EXPECT_STREQ(LSS_DESC[1], "the default sparse linear solver (or a dense solver if there is none available) ");
  EXPECT_STREQ(NLS_NAME[NLS_HOMOTOPY], "homotopy");
  EXPECT_STREQ(LS_NAME[LS_DEFAULT], "default");
  EXPECT_STREQ(NEWTONSTRATEGY_NAME[NEWTON_DAMPED2], "damped2");
  EXPECT_STREQ(NLS_LS_METHOD[NLS_LS_DEFAULT], "default");
  EXPECT_STREQ(INIT_METHOD_NAME[IIM_SYMBOLIC], "symbolic");
  EXPECT_STREQ(HOM_BACK_STRAT_NAME[HOM_BACK_STRAT_ORTHOGONAL], "orthogonal");
  EXPECT_STREQ(IDA_LS_METHOD_DESC[IDA_LS_KLU], "ida use sparse direct solver KLU. (default)");
  EXPECT_STREQ(JACOBIAN_METHOD[SYMJAC], "symbolical");
  EXPECT_STREQ(IMPRK_LS_METHOD[IMPRK_LS_DENSE], "dense");

  // Each count is the table's own MAX constant, so a method added to the enum but not to its
  // table, or the reverse, fails in the loop below.
  const struct {
    const char* const* names;
    int count;
  } tables[] = {{SOLVER_METHOD_NAME, S_MAX},   {INIT_METHOD_NAME, IIM_MAX},        {LS_NAME, LS_MAX},
                {LSS_NAME, LSS_MAX},           {NLS_NAME, NLS_MAX},                {NEWTONSTRATEGY_NAME, NEWTON_MAX},
                {JACOBIAN_METHOD, JAC_MAX},    {IDA_LS_METHOD, IDA_LS_MAX},        {NLS_LS_METHOD, NLS_LS_MAX},
                {IMPRK_LS_METHOD, IMPRK_LS_MAX}, {HOM_BACK_STRAT_NAME, HOM_BACK_STRAT_MAX}};
  for (const auto& t : tables) {
    for (int i = 0; i < t.count; ++i) EXPECT_NE(t.names[i], nullptr);
    // The null after the last name lets a scan stop without knowing the count. The first name is
    // printed to tell which table failed.
    EXPECT_EQ(t.names[t.count], nullptr) << t.names[0];
  }
  EXPECT_EQ(methodIndex(SOLVER_METHOD_NAME, "cvode"), S_CVODE);
  // Position 0 is a real table entry, so "not found" needs a value outside the table.
  EXPECT_EQ(methodIndex(SOLVER_METHOD_NAME, "nonesuch"), -1);
}

// argv from words, with the program name first.
struct Args {
  explicit Args(std::vector<std::string> words) : storage(std::move(words)) {
    // The program name has to go in before the pointers are taken, because inserting moves the
    // strings and can reallocate the vector.
    storage.insert(storage.begin(), "zarnivo");
    for (auto& w : storage) pointers.push_back(w.data());
  }
  int argc() const { return int(pointers.size()); }
  char** argv() { return pointers.data(); }
  // Owns the characters that the pointers refer to, so it must stay unchanged once the constructor
  // is done.
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

TEST(CommandLine, HelpFlag) {
  // The help flag counts in a later position too, and "-help" may carry "=topic". "-helpme" shows
  // that a mere prefix is not enough, and the empty row passes the program name alone.
  const struct {
    std::vector<std::string> words;
    int result;
  } cases[] = {{{"-s=euler", "-?"}, 1}, {{"-help"}, 1}, {{"-help=s"}, 1}, {{"-helpme"}, 0}, {{"-s", "euler"}, 0}, {{}, 0}};
  for (const auto& c : cases) {
    Args args(c.words);
    EXPECT_EQ(helpFlagSet(args.argc(), args.argv()), c.result) << (c.words.empty() ? "" : c.words[0]);
  }
}

class CommandLineCheck : public UtilTest {
 protected:
  void TearDown() override {
    for (int f = 0; f < FLAG_MAX; ++f) {  // the flag states are process-wide: leave them clear
      krc_flag[f] = 0;
      krc_flagValue[f] = nullptr;
    }
    UtilTest::TearDown();
  }
};

TEST_F(CommandLineCheck, RecordsValidFlags) {
  // Mixes both ways of giving a value, "-s dassl" as two words and "-nls=homotopy" as one. "-sx"
  // and "-single" also begin with "-s" but must be matched by their whole names, leaving the value
  // of s as "dassl".
  Args args({"-s", "dassl", "-nls=homotopy", "-w", "-sx=cov.csv", "-single"});
  EXPECT_EQ(checkCommandLineArguments(args.argc(), args.argv()), 0);
  EXPECT_EQ(krc_flag[FLAG_S], 1);
  EXPECT_STREQ(krc_flagValue[FLAG_S], "dassl");
  EXPECT_STREQ(krc_flagValue[FLAG_NLS], "homotopy");
  EXPECT_EQ(krc_flag[FLAG_W], 1);
  // A flag that takes no value is marked as set while its value stays null.
  EXPECT_EQ(krc_flagValue[FLAG_W], nullptr);
  EXPECT_STREQ(krc_flagValue[FLAG_SX], "cov.csv");
  EXPECT_EQ(krc_flag[FLAG_SINGLE], 1);
  EXPECT_TRUE(util_test::recorded().messages.empty());
}

TEST_F(CommandLineCheck, RefusesRepeatedAndUnknownFlags) {
  useStream[LOG_STDOUT] = 1;
  // Both spellings name the same option, so the second one is a repeat even though its form
  // differs.
  Args twice({"-s=euler", "-s", "dassl"});
  EXPECT_EQ(checkCommandLineArguments(twice.argc(), twice.argv()), 1);
  EXPECT_EQ(lastMessage(), "each command line option can only be used once: -s");
  // The first value survives the refused repeat.
  EXPECT_STREQ(krc_flagValue[FLAG_S], "euler");

  // Each pair is the argument and the text quoted in the message. "-w=1" gives a value to a flag
  // that takes none, and the lone "-s" has no following word to supply its value. That last row
  // expects the invalid-option message although s was recorded by the earlier call.
  const char* invalid[][2] = {{"-nonesuch", "-nonesuch"}, {"plain", "plain"}, {"-w=1", "-w=1"}, {"-s", "-s"}};
  for (const auto& c : invalid) {
    Args args({c[0]});
    EXPECT_EQ(checkCommandLineArguments(args.argc(), args.argv()), 1) << c[0];
    EXPECT_EQ(lastMessage(), std::string("invalid command line option: ") + c[1]);
  }
  useStream[LOG_STDOUT] = 0;
}

}  // namespace
