// A hand-built runtime record for driving the nonlinear solvers on small crafted systems: one
// time point, a few relations, an equation table naming the iteration variables, a recording
// message writer, and residual/Jacobian callbacks that forward to per-test lambdas.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/runtime_data.h"
#include "solvers/nonlinear_solver.h"
#include "solvers/solver_records.h"
#include "solvers/solver_settings.h"
#include "base/flags.h"

// Builds a runtime record in memory and runs the nonlinear solver on systems that a test describes
// with lambdas. A test adds systems, optionally gives them Jacobians, initializes, then solves.
// The solver calls back through plain function pointers, which find the fixture through one static
// pointer and pick the lambda by the current system number. Messages go into a list that tests
// search by text and stream. Process-wide streams, flags and solver settings are copied before
// each test and put back afterwards.
struct LoggedMessage {
  int type;
  int stream;
  std::string text;
};

class SolverTest : public ::testing::Test {
 public:
  using Residual = std::function<void(const double* x, double* res)>;
  using Column = std::function<void(const double* x, const double* seed, double* result)>;

  // Set from SetUp to TearDown. The callbacks are plain functions without a capture, so this is
  // their way back to the test; only one fixture can be active at a time.
  inline static SolverTest* current = nullptr;

  ModelData modelData;
  SimulationInfo simulationInfo;
  ModelCallbacks callbacks{};
  ThreadData threadData;
  RuntimeData data;
  TimePoint timePoint{};
  JumpTarget outer;  // where errors no solver scope owns end up
  std::vector<EquationInfo> equations;
  // Owns the name arrays that equations[i].defines points into, so it has to live as long as the
  // equation table. The strings themselves are not copied.
  std::vector<std::vector<const char*>> defines;
  std::vector<Residual> residuals;
  std::vector<Column> columns;
  // Kept because a column callback receives a seed but no x.
  std::vector<std::vector<double>> lastX;  // point of each system's last residual call
  std::vector<LoggedMessage> messages;
  long residualCalls = 0;

  static constexpr int kRelations = 3;

  void SetUp() override {
    current = this;
    for (int i = 0; i < SIM_LOG_MAX; ++i) savedStreams_[i] = useStream[i];
    // Every stream starts switched off, so a test switches on the ones it wants to look at.
    for (int i = 0; i < SIM_LOG_MAX; ++i) useStream[i] = 0;
    savedShowAllWarnings_ = showAllWarnings;
    showAllWarnings = 0;
    savedMessageFunction_ = messageFunction;
    // Two members are called record; the function pointer's type selects the static one.
    messageFunction = record;
    savedFlags_.assign(krc_flag, krc_flag + FLAG_MAX);
    saveSettings();

    data.modelData = &modelData;
    data.simulationInfo = &simulationInfo;
    data.callbacks = &callbacks;
    data.timePoints[0] = &timePoint;
    callbacks.homotopyMethod = 1;
    modelData.modelFilePrefix = "SolverTest";
    modelData.nRelations = kRelations;
    simulationInfo.relations.assign(kRelations, 0);
    simulationInfo.relationsPre.assign(kRelations, 0);
    simulationInfo.storedRelations.assign(kRelations, 0);
    simulationInfo.nlsMethod = 5;
    simulationInfo.nlsLinearSolver = 1;
    simulationInfo.stepSize = 0.01;
    threadData.runtimeData = &data;
    threadData.globalJumpBuffer = &outer;
    threadData.errorStage = ERROR_SIMULATION;
    bindThreadData(&threadData);
  }

  void TearDown() override {
    for (int i = 0; i < SIM_LOG_MAX; ++i) useStream[i] = savedStreams_[i];
    showAllWarnings = savedShowAllWarnings_;
    // Restored before current is cleared, so the recorder is unhooked while it still has a
    // fixture.
    messageFunction = savedMessageFunction_;
    for (int i = 0; i < FLAG_MAX; ++i) krc_flag[i] = savedFlags_[i];
    restoreSettings();
    bindThreadData(nullptr);
    current = nullptr;
  }

  // Adds system `eqIndex` with the named unknowns; returns its number.
  int addSystem(int64_t eqIndex, std::vector<const char*> names, Residual residual) {
    // The number doubles as the index into residuals, columns and lastX, so all of them grow by
    // one entry per system.
    const int number = static_cast<int>(simulationInfo.nonlinearSystemData.size());
    simulationInfo.nonlinearSystemData.emplace_back();
    NonlinearSystemData& sys = simulationInfo.nonlinearSystemData.back();
    sys.size = static_cast<int64_t>(names.size());
    sys.eqIndex = eqIndex;
    sys.residualFn = residualThunk;
    // No analytic Jacobian until addJacobian stores an index here.
    sys.jacIndex = -1;
    modelData.nNonLinearSystems = number + 1;
    residuals.push_back(std::move(residual));
    columns.emplace_back();
    lastX.emplace_back();
    // The table is indexed by eqIndex directly: eqIndex 5 on an empty table grows it to six
    // entries, 0 to 5, with those in between left without names.
    if (static_cast<int64_t>(equations.size()) <= eqIndex) {
      equations.resize(eqIndex + 1);
      defines.resize(eqIndex + 1);
    }
    defines[eqIndex] = std::move(names);
    // Rewrites every entry, because growing adds blank ones and a reused eqIndex replaces its name
    // array.
    for (size_t i = 0; i < equations.size(); ++i) {
      equations[i].id = static_cast<int>(i);
      equations[i].defineCount = static_cast<int>(defines[i].size());
      equations[i].defines = defines[i].empty() ? nullptr : defines[i].data();
    }
    // Taken again on each call, since the resize above may have moved the array.
    modelData.modelInfo.equationInfo = equations.data();
    // One less than the table size: with entries 0 to 5 this is 5.
    modelData.modelInfo.nEquations = static_cast<int>(equations.size()) - 1;
    return number;
  }

  // Gives system `number` an analytic Jacobian: `column` writes J * seed; pattern is dense with
  // one colour per column unless `colors` is given.
  // `rows` lists the non-zero rows of each column (dense when empty).
  void addJacobian(int number, Column column, std::vector<unsigned> colors = {},
                   std::vector<std::vector<unsigned>> rows = {}) {
    NonlinearSystemData& sys = simulationInfo.nonlinearSystemData[number];
    const unsigned n = static_cast<unsigned>(sys.size);
    columns[number] = std::move(column);
    JacobianData jac;
    jac.resize(n, n, 0);
    if (rows.empty()) {
      for (unsigned c = 0; c < n; ++c) {
        rows.emplace_back();
        for (unsigned r = 0; r < n; ++r) rows.back().push_back(r);
      }
    }
    // Compressed columns: column c owns index[leadindex[c]] up to, but not including,
    // index[leadindex[c + 1]]. Rows {{0}, {0, 1}} give leadindex 0, 1, 3 and index 0, 0, 1.
    jac.sparsePattern.leadindex.push_back(0);
    for (const auto& column_rows : rows) {
      for (unsigned r : column_rows) jac.sparsePattern.index.push_back(r);
      jac.sparsePattern.leadindex.push_back(static_cast<unsigned>(jac.sparsePattern.index.size()));
    }
    if (colors.empty()) {
      // Colours count from 1. Columns given the same colour must have no row in common, or their
      // entries would add up in one product.
      for (unsigned c = 0; c < n; ++c) colors.push_back(c + 1);
    }
    jac.sparsePattern.colorCols = colors;
    jac.sparsePattern.numberOfNonZeros = static_cast<uint32_t>(jac.sparsePattern.index.size());
    for (unsigned c : colors) jac.sparsePattern.maxColors = std::max(jac.sparsePattern.maxColors, c);
    // Read before the push, so it is the position the new Jacobian is about to take.
    sys.jacIndex = static_cast<int64_t>(simulationInfo.analyticJacobians.size());
    simulationInfo.analyticJacobians.push_back(jac);
    sys.jacobianColumnFn = columnThunk;
    // Nothing is left to set up, as the pattern was filled in above.
    sys.initialJacobianFn = [](RuntimeData*, ThreadData*, JacobianData*) { return 0; };
  }

  // A failed ASSERT leaves only this function; the test body carries on after it.
  void initialize() { ASSERT_EQ(0, initializeNonlinearSystems(&data, &threadData)); }

  NonlinearSystemData& sys(int number = 0) { return simulationInfo.nonlinearSystemData[number]; }
  HomotopyData& record(int number = 0) { return *homotopyRecord(sys(number)); }

  // Solves like a generated torn-equation block: the caller's values go into iterValuesOld.
  int solve(int number, std::vector<double> callerValues) {
    NonlinearSystemData& s = sys(number);
    s.iterValuesOld = callerValues;
    return solve_nonlinear_system(&data, &threadData, number);
  }

  // Runs body with an outer jump target of its own; false when an error reached it.
  template <class Body>
  bool runGuarded(Body&& body) {
    // The target lives on this stack frame, so both pointers are moved off it before returning.
    // They go back to outer and null rather than to their previous values, so calls must not be
    // nested.
    JumpTarget target;
    threadData.globalJumpBuffer = &target;
    threadData.mrv_jumper = &target;
    const bool finished = catchJump(target, body);
    threadData.globalJumpBuffer = &outer;
    threadData.mrv_jumper = nullptr;
    return finished;
  }

  // Raises a model error the way generated code does.
  [[noreturn]] void modelError(const char* text) { throwStreamPrint(&threadData, "%s", text); }

  // Counts messages, not occurrences: a text holding part twice adds one. A negative stream
  // matches all streams.
  int count(const std::string& part, int stream = -1) const {
    int n = 0;
    for (const LoggedMessage& m : messages) {
      if ((stream < 0 || m.stream == stream) && m.text.find(part) != std::string::npos) ++n;
    }
    return n;
  }
  bool logged(const std::string& part, int stream = -1) const { return count(part, stream) > 0; }
  std::vector<std::string> texts(int stream) const {
    std::vector<std::string> out;
    for (const LoggedMessage& m : messages) {
      if (m.stream == stream) out.push_back(m.text);
    }
    return out;
  }

  static void residualThunk(void* userData, const double* x, double* res, const int*) {
    auto* ctx = static_cast<ResidualContext*>(userData);
    SolverTest* t = current;
    const int number = ctx->data->simulationInfo->currentNonlinearSystemIndex;
    const size_t n = static_cast<size_t>(t->sys(number).size);
    // Stored before the lambda runs, so the point and the call count are kept even when the
    // residual raises an error.
    t->lastX[number].assign(x, x + n);
    t->residualCalls++;
    t->residuals[number](x, res);
  }

 private:
  static void record(int type, int stream, int, char* text, int, const int*) {
    if (current != nullptr) current->messages.push_back({type, stream, text != nullptr ? text : ""});
  }

  static int columnThunk(RuntimeData* data, ThreadData*, JacobianData* jac, JacobianData*) {
    SolverTest* t = current;
    const int number = data->simulationInfo->currentNonlinearSystemIndex;
    // Evaluates at the point of the system's last residual call, so a residual call at the wanted
    // point has to come first. For a residual x * x last called at 3, seed 1 should yield 6.
    t->columns[number](t->lastX[number].data(), jac->seedVars.data(), jac->resultVars.data());
    return 0;
  }

  void saveSettings() {
    // The order must match the pointer list in restoreSettings, as values are put back by
    // position; a new setting goes into both lists at the same place.
    savedDoubles_ = {newtonXTol, newtonFTol, homTauStart, homTauMin, homTauMax, homTauDecreasingFactor,
                     homTauDecreasingFactorPredictor, homTauIncreasingFactor, homTauIncreasingThreshold,
                     homAdaptBend, homHEps};
    savedInts_ = {init_lambda_steps, homMaxNewtonSteps, homMaxTries, homMaxLambdaSteps, homBacktraceStrategy};
  }
  void restoreSettings() {
    double* d[] = {&newtonXTol, &newtonFTol, &homTauStart, &homTauMin, &homTauMax, &homTauDecreasingFactor,
                   &homTauDecreasingFactorPredictor, &homTauIncreasingFactor, &homTauIncreasingThreshold,
                   &homAdaptBend, &homHEps};
    for (size_t i = 0; i < savedDoubles_.size(); ++i) *d[i] = savedDoubles_[i];
    int* n[] = {&init_lambda_steps, &homMaxNewtonSteps, &homMaxTries, &homMaxLambdaSteps, &homBacktraceStrategy};
    for (size_t i = 0; i < savedInts_.size(); ++i) *n[i] = savedInts_[i];
  }

  int savedStreams_[SIM_LOG_MAX] = {};
  int savedShowAllWarnings_ = 0;
  void (*savedMessageFunction_)(int, int, int, char*, int, const int*) = nullptr;
  std::vector<int> savedFlags_;
  std::vector<double> savedDoubles_;
  std::vector<int> savedInts_;
};
