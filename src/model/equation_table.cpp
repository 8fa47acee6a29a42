// The equation table of the Zarnivo model: the variables each numbered block assigns.
#include "model/equation_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

#include "model/variable_table.h"

namespace {

// Holds, for each equation number, where its block runs and which variables it assigns, and
// derives from this how the state derivatives depend on the states. The sparse rows are spread
// once into a dense array indexed by equation number, which the two lookup functions hand out. The
// dependency analysis then walks the continuous-time blocks in evaluation order, takes each
// block's outputs from that array and passes dependency rows on from operand to result. Variables
// are matched by name text alone, so the rows, the read lists and kRealVars must spell a name
// alike; a mismatch raises no error and just loses a dependence.
struct Row {
  int eqIndex;
  const char* section;
  const char* tag;
  const char* names[4];  // unused slots stay null
};

// Blocks by number; numbers not listed are unused and define nothing.
constexpr Row kRows[] = {
    {1, "initial", "", {"R.R_actual"}},
    {3, "initial", "", {"L.i"}},
    {7, "initial", "", {"simpleTriac.thyristor1.vControl"}},
    {8, "initial", "", {"simpleTriac.thyristor.vControl"}},
    {9, "initial", "", {"trapezoidCurrent.signalSource.count", "trapezoidCurrent.signalSource.T_start"}},
    {10, "initial", "", {"$PRE.trapezoidCurrent.signalSource.T_start"}},
    {11, "initial", "", {"$PRE.trapezoidCurrent.signalSource.count"}},
    {12, "initial", "", {"$whenCondition1"}},
    {14, "initial", "", {"simpleTriac.idealDiode1.off"}},
    {15, "initial", "", {"simpleTriac.idealDiode1.v"}},
    {16, "initial", "", {"simpleTriac.idealDiode1.i"}},
    {17, "initial", "", {"simpleTriac.idealDiode.off"}},
    {18, "initial", "", {"simpleTriac.idealDiode.i"}},
    {19, "initial", "", {"simpleTriac.idealDiode.v"}},
    {20, "initial", "", {"simpleTriac.thyristor1.Anode.i"}},
    {21, "initial", "", {"simpleTriac.thyristor.Anode.i"}},
    {22, "initial", "", {"simpleTriac.thyristor1.Cathode.i"}},
    {23, "initial", "", {"simpleTriac.idealDiode1.n.v"}},
    {24, "initial", "", {"trapezoidCurrent.v"}},
    {25, "initial", "", {"simpleTriac.thyristor.vGK"}},
    {26, "initial", "", {}},
    {27, "initial", "", {}},
    {28, "initial", "", {}},
    {29, "initial", "", {}},
    {30, "jacobian", "", {"$pDERNLSJac0.simpleTriac.idealDiode1.v"}},
    {31, "jacobian", "", {"$pDERNLSJac0.simpleTriac.idealDiode1.i"}},
    {32, "jacobian", "", {"$pDERNLSJac0.simpleTriac.idealDiode.i"}},
    {33, "jacobian", "", {"$pDERNLSJac0.simpleTriac.idealDiode.v"}},
    {34, "jacobian", "", {"$pDERNLSJac0.simpleTriac.thyristor1.Anode.i"}},
    {35, "jacobian", "", {"$pDERNLSJac0.simpleTriac.thyristor.Anode.i"}},
    {36, "jacobian", "", {"$pDERNLSJac0.simpleTriac.thyristor1.Cathode.i"}},
    {37, "jacobian", "", {"$pDERNLSJac0.simpleTriac.idealDiode1.n.v"}},
    {38, "jacobian", "", {"$pDERNLSJac0.trapezoidCurrent.v"}},
    {39, "jacobian", "", {"$pDERNLSJac0.simpleTriac.thyristor.vGK"}},
    {40, "jacobian", "", {"$res_NLSJac0.1"}},
    {41, "jacobian", "", {"$res_NLSJac0.2"}},
    {42, "jacobian", "", {"$res_NLSJac0.3"}},
    {43, "jacobian", "", {"$res_NLSJac0.4"}},
    {44, "initial", "tornsystem", {"simpleTriac.thyristor1.vGK", "simpleTriac.thyristor.vAK", "simpleTriac.idealDiode1.s", "simpleTriac.idealDiode.s"}},
    {61, "initial", "", {"ground.p.v"}},
    {62, "initial", "", {}},
    {63, "regular", "", {"$whenCondition1"}},
    {64, "regular", "", {"trapezoidCurrent.signalSource.T_start"}},
    {65, "regular", "", {"trapezoidCurrent.signalSource.count"}},
    {66, "regular", "", {"trapezoidCurrent.i"}},
    {67, "regular", "", {"V.v"}},
    {68, "regular", "", {"R.v"}},
    {69, "regular", "", {"R.LossPower"}},
    {70, "regular", "", {"L.n.v"}},
    {71, "regular", "", {"simpleTriac.idealDiode1.off"}},
    {72, "regular", "", {"simpleTriac.idealDiode1.i"}},
    {73, "regular", "", {"simpleTriac.idealDiode1.v"}},
    {74, "regular", "", {"simpleTriac.idealDiode.off"}},
    {75, "regular", "", {"simpleTriac.idealDiode.v"}},
    {76, "regular", "", {"simpleTriac.idealDiode.i"}},
    {77, "regular", "", {"simpleTriac.thyristor.Anode.i"}},
    {78, "regular", "", {"simpleTriac.thyristor1.Anode.i"}},
    {79, "regular", "", {"simpleTriac.thyristor1.Cathode.i"}},
    {80, "regular", "", {"simpleTriac.thyristor1.vGK"}},
    {81, "regular", "", {"trapezoidCurrent.v"}},
    {82, "regular", "", {"simpleTriac.thyristor.vGK"}},
    {83, "regular", "", {}},
    {84, "regular", "", {}},
    {85, "regular", "", {}},
    {86, "regular", "", {}},
    {87, "jacobian", "", {"$pDERNLSJac1.simpleTriac.idealDiode1.i"}},
    {88, "jacobian", "", {"$pDERNLSJac1.simpleTriac.idealDiode1.v"}},
    {89, "jacobian", "", {"$pDERNLSJac1.simpleTriac.idealDiode.v"}},
    {90, "jacobian", "", {"$pDERNLSJac1.simpleTriac.idealDiode.i"}},
    {91, "jacobian", "", {"$pDERNLSJac1.simpleTriac.thyristor.Anode.i"}},
    {92, "jacobian", "", {"$pDERNLSJac1.simpleTriac.thyristor1.Anode.i"}},
    {93, "jacobian", "", {"$pDERNLSJac1.simpleTriac.thyristor1.Cathode.i"}},
    {94, "jacobian", "", {"$pDERNLSJac1.simpleTriac.thyristor1.vGK"}},
    {95, "jacobian", "", {"$pDERNLSJac1.trapezoidCurrent.v"}},
    {96, "jacobian", "", {"$pDERNLSJac1.simpleTriac.thyristor.vGK"}},
    {97, "jacobian", "", {"$res_NLSJac1.1"}},
    {98, "jacobian", "", {"$res_NLSJac1.2"}},
    {99, "jacobian", "", {"$res_NLSJac1.3"}},
    {100, "jacobian", "", {"$res_NLSJac1.4"}},
    {101, "regular", "tornsystem", {"simpleTriac.idealDiode1.n.v", "simpleTriac.thyristor.vAK", "simpleTriac.idealDiode.s", "simpleTriac.idealDiode1.s"}},
    {102, "regular", "", {"L.v"}},
    {103, "regular", "", {"der(L.i)"}},
    {104, "regular", "", {"simpleTriac.idealDiode1.LossPower"}},
    {105, "regular", "", {"simpleTriac.thyristor.Cathode.i"}},
    {106, "regular", "", {"simpleTriac.idealDiode.LossPower"}},
    {107, "regular", "", {"simpleTriac.p.i"}},
    {108, "regular", "", {"ground.p.i"}},
    {109, "regular", "", {"simpleTriac.thyristor1.vConmain"}},
    {110, "regular", "", {"simpleTriac.thyristor1.vContot"}},
    {111, "regular", "", {"der(simpleTriac.thyristor1.vControl)"}},
    {112, "regular", "", {"simpleTriac.thyristor1.LossPower"}},
    {113, "regular", "", {"simpleTriac.LossPower"}},
    {114, "regular", "", {"simpleTriac.thyristor.vConmain"}},
    {115, "regular", "", {"simpleTriac.thyristor.vContot"}},
    {116, "regular", "", {"der(simpleTriac.thyristor.vControl)"}},
    {117, "regular", "", {"simpleTriac.thyristor.LossPower"}},
    {118, "regular", "", {}},
    {119, "parameter", "", {"simpleTriac.thyristor.T"}},
    {120, "parameter", "", {"simpleTriac.thyristor.T_heatPort"}},
    {121, "parameter", "", {"simpleTriac.thyristor1.T"}},
    {122, "parameter", "", {"simpleTriac.thyristor1.T_heatPort"}},
    {123, "parameter", "", {"simpleTriac.idealDiode.T_heatPort"}},
    {124, "parameter", "", {"simpleTriac.idealDiode1.T_heatPort"}},
    {125, "parameter", "", {"simpleTriac.T_heatPort"}},
    {126, "parameter", "", {"R.T"}},
    {127, "parameter", "", {"R.T_heatPort"}},
    {128, "parameter", "", {"trapezoidCurrent.signalSource.falling"}},
    {129, "parameter", "", {"trapezoidCurrent.signalSource.width"}},
    {130, "parameter", "", {"trapezoidCurrent.signalSource.rising"}},
    {131, "parameter", "", {"trapezoidCurrent.signalSource.T_rising"}},
    {132, "parameter", "", {"trapezoidCurrent.signalSource.T_width"}},
    {133, "parameter", "", {"trapezoidCurrent.signalSource.T_falling"}},
    {134, "parameter", "", {"trapezoidCurrent.signalSource.startTime"}},
    {135, "parameter", "", {"trapezoidCurrent.signalSource.offset"}},
    {136, "parameter", "", {"trapezoidCurrent.signalSource.nperiod"}},
    {137, "parameter", "", {"trapezoidCurrent.signalSource.period"}},
    {138, "parameter", "", {"trapezoidCurrent.signalSource.amplitude"}},
    {142, "parameter", "", {"simpleTriac.thyristor1.VDRM"}},
    {143, "parameter", "", {"simpleTriac.thyristor1.VTM"}},
    {144, "parameter", "", {"simpleTriac.thyristor1.IH"}},
    {145, "parameter", "", {"simpleTriac.thyristor1.Roff"}},
    {146, "parameter", "", {"simpleTriac.thyristor1.ITM"}},
    {147, "parameter", "", {"simpleTriac.thyristor1.Ron"}},
    {151, "parameter", "", {"simpleTriac.thyristor1.Nbv"}},
    {152, "parameter", "", {"simpleTriac.thyristor1.Vt"}},
    {153, "parameter", "", {"simpleTriac.thyristor1.TOFF"}},
    {154, "parameter", "", {"simpleTriac.thyristor1.TON"}},
    {155, "parameter", "", {"simpleTriac.thyristor1.IGT"}},
    {156, "parameter", "", {"simpleTriac.thyristor1.VGT"}},
    {157, "parameter", "", {"simpleTriac.thyristor1.IDRM"}},
    {158, "parameter", "", {"simpleTriac.thyristor1.VRRM"}},
    {159, "parameter", "", {"simpleTriac.thyristor.VDRM"}},
    {160, "parameter", "", {"simpleTriac.thyristor.VTM"}},
    {161, "parameter", "", {"simpleTriac.thyristor.IH"}},
    {162, "parameter", "", {"simpleTriac.thyristor.Roff"}},
    {163, "parameter", "", {"simpleTriac.thyristor.ITM"}},
    {164, "parameter", "", {"simpleTriac.thyristor.Ron"}},
    {168, "parameter", "", {"simpleTriac.thyristor.Nbv"}},
    {169, "parameter", "", {"simpleTriac.thyristor.Vt"}},
    {170, "parameter", "", {"simpleTriac.thyristor.TOFF"}},
    {171, "parameter", "", {"simpleTriac.thyristor.TON"}},
    {172, "parameter", "", {"simpleTriac.thyristor.IGT"}},
    {173, "parameter", "", {"simpleTriac.thyristor.VGT"}},
    {174, "parameter", "", {"simpleTriac.thyristor.IDRM"}},
    {175, "parameter", "", {"simpleTriac.thyristor.VRRM"}},
    {176, "parameter", "", {"V.signalSource.startTime"}},
    {177, "parameter", "", {"V.signalSource.offset"}},
    {178, "parameter", "", {"V.signalSource.phase"}},
    {179, "parameter", "", {"V.signalSource.f"}},
    {180, "parameter", "", {"V.signalSource.amplitude"}},
    {184, "parameter", "", {}},
    {185, "parameter", "", {}},
    {186, "parameter", "", {}},
    {187, "parameter", "", {}},
    {188, "parameter", "", {}},
    {189, "parameter", "", {}},
    {190, "parameter", "", {}},
    {191, "parameter", "", {}},
    {192, "parameter", "", {}},
    {193, "parameter", "", {}},
    {194, "parameter", "", {}},
    {195, "parameter", "", {}},
    {196, "parameter", "", {}},
    {197, "parameter", "", {}},
    {198, "parameter", "", {}},
    {199, "parameter", "", {}},
    {200, "parameter", "", {}},
    {201, "parameter", "", {}},
    {202, "parameter", "", {}},
    {203, "parameter", "", {}},
    {204, "parameter", "", {}},
    {205, "parameter", "", {}},
    {206, "parameter", "", {}},
    {207, "parameter", "", {}},
    {208, "parameter", "", {}},
    {209, "parameter", "", {}},
    {210, "parameter", "", {}},
    {211, "parameter", "", {}},
    {212, "parameter", "", {}},
    {213, "parameter", "", {}},
    {214, "parameter", "", {}},
    {215, "parameter", "", {}},
    {216, "parameter", "", {}},
};

// Marks a number without a row. An empty defines list does not tell this, because blocks in use
// such as 62 and 118 assign nothing either.
constexpr const char* kNoSection = "";

// Dense form of kRows. The spans in the entries point into kRows itself, which has static storage,
// so a copied entry stays valid for the whole run of the program.
struct Table {
  // Position and eqIndex agree in every slot, 0 to 216, so a lookup is a plain array access.
  std::array<EquationTableEntry, kZarnivoEquationCount> entries{};

  // Works in two passes: every slot first gets its own number and empty contents, then the rows
  // overwrite theirs. Numbers without a row, such as 2 or 139, keep the empty contents. If two
  // rows had the same number, the later one would win without notice.
  Table() {
    for (int i = 0; i < kZarnivoEquationCount; ++i) entries[i] = {i, kNoSection, "", {}};
    for (const Row& row : kRows) {
      // Counts the names up to the first null, so a row must fill its slots from the front without
      // gaps: row 9 gives 2 and row 26 gives 0. Row 44 fills all four and has no null at its end,
      // which is why the bound is tested before the slot is read.
      std::size_t count = 0;
      while (count < 4 && row.names[count] != nullptr) ++count;
      // The row's number is used as an index without a check. A row above 216 needs a larger
      // kZarnivoEquationCount, or this writes past the array.
      entries[row.eqIndex] = {row.eqIndex, row.section, row.tag, std::span<const char* const>(row.names, count)};
    }
  }
};

// The local static is built on the first call, and the language makes that safe when several
// threads arrive together. It also lets initializers in other source files use the table without
// depending on the order in which files are initialized.
const Table& table() {
  static const Table instance;
  return instance;
}

}  // namespace

// Includes the unused numbers, so that the position in the span is the equation number; a caller
// that wants just the blocks in use has to skip the entries with an empty section.
std::span<const EquationTableEntry> zarnivoEquationTable() { return table().entries; }

const EquationTableEntry& zarnivoEquation(int eqIndex) {
  // Number 0 has no row, so it serves as the empty answer: -1 and 217 both end up there, and the
  // returned eqIndex of 0 differs from the one asked for. Giving block 0 a row would make
  // out-of-range numbers report its variables.
  if (eqIndex < 0 || eqIndex >= kZarnivoEquationCount) eqIndex = 0;
  return table().entries[eqIndex];
}

// ---- What the blocks of functionODE read in continuous time ----

namespace {

using K = DependencyKind;

// One operand of a block. An unused slot is value-initialized to a null name and kind None, and
// the null name is what the analysis tests.
struct Read {
  // Must be spelled as in kRealVars for a state, or as in the defines list of an earlier block;
  // otherwise it counts as independent of the states.
  const char* name;
  DependencyKind kind;  // how the block's results depend on it
};

// Lists just those operands of a block through which a state can act. Block 68, for example,
// computes R.v from R.R_actual and L.i but lists only L.i; the resistance shows up as the kind
// Fixed of that read.
struct BlockReads {
  int eqIndex;
  Read reads[4];  // unused slots stay null
};

// In evaluation order. Block 101 stands for the torn system: what its torn equations (71-86) read
// from outside it; everything the system defines depends on all of it, nonlinearly.
constexpr BlockReads kContinuousReads[] = {
    {63, {}},  // $whenCondition1: time and the relation only
    {66, {}},  // trapezoidCurrent.i: time and the discrete T_start
    {67, {}},  // V.v: time
    {68, {{"L.i", K::Fixed}}},                      // R.v = R.R_actual * L.i
    {70, {{"R.v", K::Constant}, {"V.v", K::Constant}}},  // L.n.v = R.v + V.v
    {101,
     {{"L.i", K::Dependent},
      {"simpleTriac.thyristor.vControl", K::Dependent},
      {"simpleTriac.thyristor1.vControl", K::Dependent},
      {"trapezoidCurrent.i", K::Dependent}}},
    {102, {{"simpleTriac.thyristor.vAK", K::Constant}, {"L.n.v", K::Constant}}},  // L.v
    {103, {{"L.v", K::Fixed}}},                                                     // der(L.i) = L.v / L.L
    {109, {}},                                                                      // vConmain: relations only
    {110,
     {{"simpleTriac.idealDiode1.i", K::Dependent},
      {"simpleTriac.thyristor.vAK", K::Dependent},
      {"simpleTriac.thyristor1.vConmain", K::Constant}}},
    {111, {{"simpleTriac.thyristor1.vContot", K::Discrete}, {"simpleTriac.thyristor1.vControl", K::Discrete}}},
    {114, {}},
    {115,
     {{"simpleTriac.idealDiode.i", K::Dependent},
      {"simpleTriac.thyristor.vAK", K::Dependent},
      {"simpleTriac.thyristor.vConmain", K::Constant}}},
    {116, {{"simpleTriac.thyristor.vContot", K::Discrete}, {"simpleTriac.thyristor.vControl", K::Discrete}}},
};

// The torn equations of system 101, whose results the system's solve defines.
constexpr int kTornEquations101[] = {71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82};

using DependencyRow = std::array<DependencyKind, kNumStates>;

// A result computed from an operand with `kind` depends on each state as the operand does, at
// least as strongly as `kind`; several operands add up to the strongest.
void accumulate(DependencyRow& result, const DependencyRow& operand, DependencyKind kind) {
  // A state the operand does not depend on must be skipped, or the kind of the read would be
  // entered for it. For R.v, the operand L.i is Constant in its own column and None in the others,
  // and the read is Fixed, so the result is Fixed in that one column. Taking the largest value
  // relies on the enumerators being ordered from weak to strong.
  for (int j = 0; j < kNumStates; ++j)
    if (operand[j] != K::None) result[j] = std::max({result[j], operand[j], kind});
}

}  // namespace

// The switch has no default label, so a compiler that checks enumerations can point out an
// enumerator added later without a name here.
const char* dependencyKindName(DependencyKind kind) {
  switch (kind) {
    case K::Constant: return "constant";
    case K::Fixed: return "fixed";
    case K::Discrete: return "discrete";
    case K::Dependent: return "dependent";
    case K::None: break;
  }
  // Reached for None, which has no name because it means that there is no dependence to report.
  return "";
}

// Makes one forward pass over the blocks, keeping for each variable a row with its dependence on
// every state. In the column of L.i, for example, R.v becomes Fixed and so does L.n.v; L.v becomes
// Dependent, because simpleTriac.thyristor.vAK comes out of system 101 as Dependent; der(L.i)
// reads L.v as Fixed and keeps the stronger Dependent.
StateDerivativeDependencies stateDerivativeDependencies() {
  std::map<std::string, DependencyRow> rows;
  // Seeds the map with the states themselves: each depends on itself alone, with the weakest kind,
  // so that the kind of the first read decides the result. This relies on kRealVars beginning with
  // the states in state order.
  for (int j = 0; j < kNumStates; ++j) {
    DependencyRow row{};
    row[j] = K::Constant;
    rows[kRealVars[j].name] = row;
  }
  // Returns a copy, and a row of None for a name not in the map, without adding that name. A
  // misspelled operand therefore looks the same as one that does not depend on the states.
  auto rowOf = [&](const char* name) -> DependencyRow {
    const auto at = rows.find(name);
    return at == rows.end() ? DependencyRow{} : at->second;
  };
  // The order of the list matters: an operand must already have its row when a block reads it.
  // Block 102 placed before 101 would find no row for simpleTriac.thyristor.vAK and lose that
  // dependence. The list holds the same blocks as Zarnivo_functionODE, so a block added there
  // needs an entry here.
  for (const BlockReads& block : kContinuousReads) {
    // Starts with None in every column. Blocks without reads, such as 109, store this row
    // unchanged.
    DependencyRow result{};
    for (const Read& read : block.reads)
      if (read.name != nullptr) accumulate(result, rowOf(read.name), read.kind);
    for (const char* name : zarnivoEquation(block.eqIndex).defines) rows[name] = result;
    // The table gives block 101 just its four iteration variables, but later blocks also read
    // results of the torn equations: block 110 reads simpleTriac.idealDiode1.i from 72, and block
    // 115 reads simpleTriac.idealDiode.i from 76. They get the same row, as the solve couples them
    // all. Equations 83 to 86 assign nothing and are left out.
    if (block.eqIndex == 101)
      for (int torn : kTornEquations101)
        for (const char* name : zarnivoEquation(torn).defines) rows[name] = result;
  }
  StateDerivativeDependencies dependencies{};
  // Expects the derivatives right behind the states in kRealVars and in the same order. The
  // assignment compiles only while kNumStates is 3, the size fixed in the header's result type.
  for (int i = 0; i < kNumStates; ++i) dependencies[i] = rowOf(kRealVars[kNumStates + i].name);
  return dependencies;
}
