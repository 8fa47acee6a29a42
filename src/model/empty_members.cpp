// State Jacobian A and the members of the function table for features the model does not use.
#include "model/empty_members.h"

#include <string>

#include "model/variable_table.h"
#include "base/log.h"

namespace {

// Passed as the argument of a "%s" format, never as the format itself.
constexpr char kNoOptimization[] =
    "The model was not compiled with -g=Quandrel and the corresponding goal function. The optimization solver "
    "cannot be used.";

// One "  Real '<prefix><name>' = <vector>[k];" line per variable of the given kind, in index order.
std::string namedAliases(VarKind kind, const char* prefix, const char* vector) {
  // The counter advances only for variables of the wanted kind, so the subscripts run from 1
  // without gaps, as Modelica arrays do. A first state named L.i with prefix x_ gives "  Real
  // 'x_L.i' = x[1];". The single quotes make a name containing dots a legal Modelica identifier.
  std::string text;
  int k = 0;
  for (const RealVarRecord& v : kRealVars) {
    if (v.kind != kind) continue;
    text += "  Real '";
    text += prefix;
    text += v.name;
    text += "' = ";
    text += vector;
    text += "[" + std::to_string(++k) + "];\n";
  }
  return text;
}

// Uses the same filter over the same table as namedAliases, so the size declared for z matches the
// number of its aliases.
int countKind(VarKind kind) {
  int n = 0;
  for (const RealVarRecord& v : kRealVars) n += v.kind == kind;
  return n;
}

// Builds a printf format, not finished text. The caller fills the placeholders in order: x0, u0,
// A, B, C and D, or with data recovery x0, u0, z0, A, B, C, D, Cz and Dz. That makes six or nine
// string arguments. The model and variable names become part of the format, so they must not
// contain a percent sign.
std::string linearModelFrame(bool dataRecovery) {
  const std::string nz = std::to_string(countKind(VarKind::Algebraic));
  const std::string n = std::to_string(kNumStates);
  std::string t;
  t += "model linearized_model \"" + std::string(kModelName) + "\" \n";
  t += "  parameter Integer n = " + n + " \"number of states\";\n";
  // With no inputs and no outputs, B has no columns and C no rows; the products with u in the
  // equations are then zero and der(x) reduces to A * x.
  t += "  parameter Integer m = 0 \"number of inputs\";\n";
  t += "  parameter Integer p = 0 \"number of outputs\";\n";
  if (dataRecovery) {
    t += "  parameter Integer nz = " + nz + " \"data recovery variables\";\n";
    t += "  parameter Real x0[" + n + "] = %s;\n";
    t += "  parameter Real u0[0] = %s;\n";
    t += "  parameter Real z0[" + nz + "] = %s;\n";
  } else {
    t += "  parameter Real x0[n] = %s;\n";
    t += "  parameter Real u0[m] = %s;\n";
  }
  t += "\n";
  t += "  parameter Real A[n, n] =\n\t[%s];\n\n";
  // The placeholder after the semicolon still consumes an argument although the matrix is already
  // given by zeros; C, D and Dz work the same way.
  t += "  parameter Real B[n, m] = zeros(n, m);%s\n\n";
  t += "  parameter Real C[p, n] = zeros(p, n);%s\n\n";
  t += "  parameter Real D[p, m] = zeros(p, m);%s\n\n";
  if (dataRecovery) {
    t += "  parameter Real Cz[nz, n] =\n\t[%s];\n\n";
    t += "  parameter Real Dz[nz, m] = zeros(nz, m);%s\n\n";
  }
  t += "\n";
  t += "  Real x[n](start=x0);\n";
  t += "  input Real u[m];\n";
  t += "  output Real y[p];\n";
  if (dataRecovery) t += "  output Real z[nz];\n";
  t += "\n";
  // The aliases let a reader use the original variable names beside the plain vectors x and z.
  t += namedAliases(VarKind::State, "x_", "x");
  if (dataRecovery) t += namedAliases(VarKind::Algebraic, "z_", "z");
  t += "equation\n";
  t += "  der(x) = A * x + B * u;\n";
  t += "  y = C * x + D * u;\n";
  if (dataRecovery) t += "  z = Cz * x + Dz * u;\n";
  t += "end linearized_model;\n";
  return t;
}

}  // namespace

// ---- State Jacobian A ----

int Zarnivo_initialAnalyticJacobianA(RuntimeData* data, ThreadData* threadData, JacobianData* jac) {
  // The sizes come from kNumStates, but the pattern below is written out for three states, so a
  // change in their number needs both. The pattern is stored by column: the rows of column j are
  // index[leadindex[j]] up to, but not including, index[leadindex[j + 1]]. Column 1 covers entries
  // 3 to 5, which are rows 0, 1 and 2.
  jac->resize(kNumStates, kNumStates, 0);
  SparsePattern& p = jac->sparsePattern;
  p.leadindex = {0, 3, 6, 9};
  p.index = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  // Every column shares rows with every other, so no two can have the same colour and three are
  // needed. Colours count from 1.
  p.colorCols = {3, 2, 1};
  p.numberOfNonZeros = 9;
  p.maxColors = 3;
  jac->constantEqnsFn = nullptr;
  return 0;
}

// Returns 0 while leaving the result vector as it was, so the return value doesn't mean that a
// column was computed.
int Zarnivo_functionJacA_column(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }
int Zarnivo_functionJacA_constantEqns(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }

// ---- Jacobians B, C, D, F: not available ----

int Zarnivo_initialAnalyticJacobianB(RuntimeData*, ThreadData*, JacobianData*) { return 1; }
int Zarnivo_initialAnalyticJacobianC(RuntimeData*, ThreadData*, JacobianData*) { return 1; }
int Zarnivo_initialAnalyticJacobianD(RuntimeData*, ThreadData*, JacobianData*) { return 1; }
int Zarnivo_initialAnalyticJacobianF(RuntimeData*, ThreadData*, JacobianData*) { return 1; }
// The column functions return 0 even though their set-ups return 1; only the set-up's result shows
// that the matrix doesn't exist.
int Zarnivo_functionJacB_column(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }
int Zarnivo_functionJacC_column(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }
int Zarnivo_functionJacD_column(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }
int Zarnivo_functionJacF_column(RuntimeData*, ThreadData*, JacobianData*, JacobianData*) { return 0; }

// ---- Linearized-model templates (built once from the variable table) ----

const char* Zarnivo_linear_model_frame(void) {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid between calls and must not be freed.
  static const std::string text = linearModelFrame(false);
  return text.c_str();
}

const char* Zarnivo_linear_model_datarecovery_frame(void) {
  static const std::string text = linearModelFrame(true);
  return text.c_str();
}

// ---- Optimisation ----

int Zarnivo_mayer(RuntimeData*, double**, short*) { throwStreamPrint(nullptr, "%s", kNoOptimization); }
// No return statement is needed, as the call leaves by throwing.
int Zarnivo_lagrange(RuntimeData*, double**, short*, short*) { throwStreamPrint(nullptr, "%s", kNoOptimization); }
int Zarnivo_pickUpBoundsForInputsInOptimization(RuntimeData*, double*, double*, double*, signed char*, char**,
                                                double*, double*) {
  throwStreamPrint(nullptr, "%s", kNoOptimization);
}
int Zarnivo_setInputData(RuntimeData*, int) { throwStreamPrint(nullptr, "%s", kNoOptimization); }
int Zarnivo_getTimeGrid(RuntimeData*, int*, double**) { throwStreamPrint(nullptr, "%s", kNoOptimization); }

// ---- Clocked partitions ----

int Zarnivo_function_initSynchronous(RuntimeData*, ThreadData*) { return 0; }

// With no base partitions there is no valid index, so even 0 throws.
int Zarnivo_function_updateSynchronous(RuntimeData*, ThreadData*, long clockIndex) {
  throwStreamPrint(nullptr, "Internal Error: unknown base partition %ld", clockIndex);
}

int Zarnivo_function_equationsSynchronous(RuntimeData*, ThreadData*, long clockIndex) {
  throwStreamPrint(nullptr, "Internal Error: unknown sub partition %ld", clockIndex);
}

void Zarnivo_function_savePreSynchronous(RuntimeData*, ThreadData*) {}

// ---- DAE mode, inline integration, external objects, delays, state sets ----

int Zarnivo_initializeDAEmodeData(RuntimeData*, DaeModeData*) { return -1; }

int Zarnivo_symbolicInlineSystem(RuntimeData*, ThreadData*) { return -1; }

// Does nothing for null data or a null simulationInfo. Swapping with an empty temporary also gives
// back the array's memory, which clear() need not do, and repeating the call is harmless. The
// pointers held in the array are not followed.
void Zarnivo_callExternalObjectDestructors(RuntimeData* data, ThreadData*) {
  if (data == nullptr || data->simulationInfo == nullptr) return;
  // The model has no external objects: only the array itself is released.
  std::vector<void*>().swap(data->simulationInfo->extObjs);
}

int Zarnivo_function_storeDelayed(RuntimeData*, ThreadData*) { return 0; }

// Leaves the records untouched, whatever count is passed.
void Zarnivo_initializeStateSets(int, StateSetData*, RuntimeData*) {}
