// The co-simulation method "cvode": SUNDIALS CVODE (BDF, Newton iteration, dense linear solver,
// root finding on the event indicators) integrates the instance inside fmi2DoStep.
//
// Each instance owns its integrator: a SUNDIALS context, the state and tolerance vectors, the
// dense matrix and linear solver and the CVODE memory, created with the solver record and
// released with it. The integrator keeps running from one communication step to the next (its
// history stays valid while nothing but the integration changes the instance) and restarts at
// every event and whenever the importer changed the time, the states or other values.
//
// The callbacks run inside CVODE's C frames: they never throw and never allocate. They reach the
// model through the unit's own interface functions, exactly as the Euler method does.
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fmi/co_simulation.h"
#include "fmi/fmi_logging.h"
#include "fmi/fmu_instance.h"
#include "model/zarnivo_model.h"
#include "runtime/runtime_data.h"

namespace {

// Relative tolerance when the experiment defines none. At 1e-6 the trajectory at the default
// experiment stays within the tube of the model-exchange reference (tolerance 1e-12) while a
// communication step of 1e-6 s takes a few internal steps; see the README.
constexpr double kDefaultRelativeTolerance = 1e-6;
// The absolute tolerance of a state is the relative tolerance times the largest magnitude the
// state has had (at least its nominal value, 1).
constexpr double kMinimumStateScale = 1.0;
// Internal steps in a row that do not advance time before the step is given up.
constexpr int kMaxStepsWithoutProgress = 50;
// Restarts after refused evaluations in a row before the step is given up, and the accepted
// steps after which the step limit of those restarts is lifted again.
constexpr int kMaxDiscardRestartsInARow = 12;
constexpr int kStepsUntilTheLimitIsLifted = 20;

}  // namespace

struct CvodeIntegrator {
  FmuInstance* instance = nullptr;
  size_t nx = 0;
  size_t nz = 0;
  SUNContext context = nullptr;
  N_Vector y = nullptr;       // the states CVODE integrates
  N_Vector absTol = nullptr;  // absolute tolerances per state
  N_Vector scale = nullptr;   // largest magnitude of each state so far
  SUNMatrix matrix = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  void* memory = nullptr;     // the CVODE memory

  double relativeTolerance = kDefaultRelativeTolerance;
  bool toleranceReported = false;  // an unusable experiment tolerance has been reported
  bool running = false;       // CVODE holds a valid history at time `t` and states `y`
  double t = 0.0;

  // The point last handed to the model, so that CVODE's root function at the point whose
  // derivatives were just evaluated does not evaluate the equations again.
  N_Vector lastStates = nullptr;
  double lastTime = 0.0;
  bool pointValid = false;

  // Recovery from evaluations the model refused (fmi2Discard): the point the current internal
  // step started from, and the largest step while restarting from such points.
  N_Vector acceptedStates = nullptr;
  double acceptedTime = 0.0;
  bool discarded = false;  // a callback was answered fmi2Discard since the last accepted step
  double discardStepLimit = 0.0;  // 0: no limit
  int restartsInARow = 0;
  int stepsSinceRestart = 0;

  // The first failure inside a callback, and the last error text of CVODE.
  const char* failedCall = nullptr;
  fmi2Status failedStatus = fmi2OK;
  char solverMessage[256] = {};

  CvodeIntegrator() = default;
  CvodeIntegrator(const CvodeIntegrator&) = delete;
  CvodeIntegrator& operator=(const CvodeIntegrator&) = delete;
  ~CvodeIntegrator() {
    if (memory != nullptr) CVodeFree(&memory);
    if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
    for (N_Vector* v : {&y, &absTol, &scale, &lastStates, &acceptedStates})
      if (*v != nullptr) N_VDestroy(*v);
    if (context != nullptr) SUNContext_Free(&context);
  }

  // Hands time and states to the model unless they are the ones it has. 0, or the status of the
  // call that refused them.
  fmi2Status setPoint(double time, const double* x) {
    double* last = N_VGetArrayPointer(lastStates);
    if (pointValid && time == lastTime && std::memcmp(x, last, nx * sizeof(double)) == 0) return fmi2OK;
    pointValid = false;
    fmi2Status status = fmi2SetTime(instance, time);
    if (status == fmi2OK) status = fmi2SetContinuousStates(instance, x, nx);
    if (status != fmi2OK) return status;
    std::memcpy(last, x, nx * sizeof(double));
    lastTime = time;
    pointValid = true;
    return fmi2OK;
  }

  void noteFailure(const char* call, fmi2Status status) {
    if (failedCall != nullptr) return;
    failedCall = call;
    failedStatus = status;
  }
};

namespace {

double currentTime(const FmuInstance* c) { return c->runtimeData->timePoints[0]->timeValue; }

// The right-hand side. A trial state at which the model cannot be evaluated (a torn system that
// does not solve: fmi2Discard; or an error the model raises there) is a recoverable failure:
// CVODE cuts its step and tries again.
int rightHandSide(sunrealtype t, N_Vector y, N_Vector ydot, void* user) noexcept {
  auto& integrator = *static_cast<CvodeIntegrator*>(user);
  fmi2Status status = integrator.setPoint(t, N_VGetArrayPointer(y));
  if (status == fmi2OK) status = fmi2GetDerivatives(integrator.instance, N_VGetArrayPointer(ydot), integrator.nx);
  if (status == fmi2OK || status == fmi2Warning) return 0;
  integrator.pointValid = false;
  if (status == fmi2Discard) integrator.discarded = true;
  if (status == fmi2Discard || status == fmi2Error) return 1;
  integrator.noteFailure("fmi2GetDerivatives", status);
  return -1;
}

int eventIndicators(sunrealtype t, N_Vector y, sunrealtype* z, void* user) noexcept {
  auto& integrator = *static_cast<CvodeIntegrator*>(user);
  fmi2Status status = integrator.setPoint(t, N_VGetArrayPointer(y));
  if (status == fmi2OK) status = fmi2GetEventIndicators(integrator.instance, z, integrator.nz);
  if (status == fmi2OK || status == fmi2Warning) return 0;
  integrator.pointValid = false;
  // CVODE cannot recover from a failed root function; after a refusal the step restarts from
  // the last accepted point (restartAfterDiscard).
  if (status == fmi2Discard)
    integrator.discarded = true;
  else
    integrator.noteFailure("fmi2GetEventIndicators", status);
  return -1;
}

// The dense Jacobian by difference quotients, column by column, with CVODE's increments. CVODE's
// own difference-quotient Jacobian allocates a vector header per evaluation; this one works in
// the matrix and the work vectors CVODE hands over.
int denseJacobian(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix jacobian, void* user, N_Vector tmp1,
                  N_Vector tmp2, N_Vector) noexcept {
  auto& integrator = *static_cast<CvodeIntegrator*>(user);
  if (CVodeGetErrWeights(integrator.memory, tmp2) != CV_SUCCESS) return -1;
  sunrealtype h = 0.0;
  if (CVodeGetCurrentStep(integrator.memory, &h) != CV_SUCCESS) return -1;
  const double* weights = N_VGetArrayPointer(tmp2);
  const double* f = N_VGetArrayPointer(fy);
  const double* perturbed = N_VGetArrayPointer(tmp1);
  double* x = N_VGetArrayPointer(y);
  const auto n = static_cast<double>(integrator.nx);
  const double squareRootOfRoundoff = std::sqrt(DBL_EPSILON);
  const double fNorm = N_VWrmsNorm(fy, tmp2);
  const double minimumIncrement = fNorm != 0.0 ? 1000.0 * std::fabs(h) * DBL_EPSILON * n * fNorm : 1.0;
  for (size_t j = 0; j < integrator.nx; ++j) {
    const double xj = x[j];
    const double increment = std::max(squareRootOfRoundoff * std::fabs(xj), minimumIncrement / weights[j]);
    x[j] += increment;
    const int status = rightHandSide(t, y, tmp1, user);
    x[j] = xj;
    if (status != 0) return status;
    double* column = SUNDenseMatrix_Column(jacobian, static_cast<sunindextype>(j));
    for (size_t i = 0; i < integrator.nx; ++i) column[i] = (perturbed[i] - f[i]) / increment;
  }
  return 0;
}

// The dense Jacobian from the model's exact directional derivatives, one column per state. A point
// where the unit cannot give them is a recoverable failure, as for the right-hand side.
int analyticJacobian(sunrealtype t, N_Vector y, N_Vector, SUNMatrix jacobian, void* user, N_Vector, N_Vector,
                     N_Vector) noexcept {
  auto& integrator = *static_cast<CvodeIntegrator*>(user);
  fmi2Status status = integrator.setPoint(t, N_VGetArrayPointer(y));
  for (size_t j = 0; j < integrator.nx && status == fmi2OK; ++j) {
    const fmi2ValueReference known = vrStates[j];
    const double seed = 1.0;
    status = fmi2GetDirectionalDerivative(integrator.instance, vrStatesDerivatives, integrator.nx, &known, 1, &seed,
                                          SUNDenseMatrix_Column(jacobian, static_cast<sunindextype>(j)));
  }
  if (status == fmi2OK || status == fmi2Warning) return 0;
  integrator.pointValid = false;
  if (status == fmi2Discard || status == fmi2Error) return 1;
  integrator.noteFailure("fmi2GetDirectionalDerivative", status);
  return -1;
}

// CVODE's error texts go to the integrator, not to standard error; warnings are dropped.
void keepSolverMessage(int code, const char* module, const char* function, char* message, void* user) noexcept {
  if (code >= 0) return;
  auto& integrator = *static_cast<CvodeIntegrator*>(user);
  std::snprintf(integrator.solverMessage, sizeof integrator.solverMessage, "%s: %s",
                function != nullptr ? function : "CVODE", message != nullptr ? message : "");
}

// The relative tolerance of the experiment, or the default; an unusable one is reported once.
double relativeToleranceOf(FmuInstance* c, CvodeIntegrator& integrator) {
  if (!c->toleranceDefined) return kDefaultRelativeTolerance;
  if (c->tolerance > 0.0 && c->tolerance < 1.0) return c->tolerance;
  if (!integrator.toleranceReported)
    FMI_LOG(c, category::logStatusWarning, fmi2Warning,
            "fmi2DoStep: Tolerance %g is not a relative tolerance between 0 and 1; using %g.", c->tolerance,
            kDefaultRelativeTolerance);
  integrator.toleranceReported = true;
  return kDefaultRelativeTolerance;
}

// Restarts CVODE at the instance's current time and states, with absolute tolerances scaled to
// the largest magnitudes the states have reached.
bool restart(FmuInstance* c, CvodeIntegrator& integrator) {
  double* x = N_VGetArrayPointer(integrator.y);
  const double time = currentTime(c);
  if (fmi2GetContinuousStates(c, x, integrator.nx) != fmi2OK) return false;
  double* scale = N_VGetArrayPointer(integrator.scale);
  double* atol = N_VGetArrayPointer(integrator.absTol);
  integrator.relativeTolerance = relativeToleranceOf(c, integrator);
  for (size_t i = 0; i < integrator.nx; ++i) {
    if (std::isfinite(x[i])) scale[i] = std::max(scale[i], std::fabs(x[i]));
    atol[i] = integrator.relativeTolerance * scale[i];
  }
  integrator.solverMessage[0] = '\0';
  int flag = CVodeReInit(integrator.memory, time, integrator.y);
  if (flag == CV_SUCCESS) flag = CVodeSVtolerances(integrator.memory, integrator.relativeTolerance, integrator.absTol);
  if (flag != CV_SUCCESS) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: CVODE restart failed at t = %.16g: %s", time,
            integrator.solverMessage);
    integrator.running = false;
    return false;
  }
  integrator.t = time;
  integrator.running = true;
  return true;
}

// True when CVODE's history still describes the instance: same time, same states, nothing set.
bool continuesFrom(FmuInstance* c, CvodeIntegrator& integrator, double* scratch) {
  if (!integrator.running || currentTime(c) != integrator.t) return false;
  if (fmi2GetContinuousStates(c, scratch, integrator.nx) != fmi2OK) return false;
  return std::memcmp(scratch, N_VGetArrayPointer(integrator.y), integrator.nx * sizeof(double)) == 0;
}

// Restarts CVODE from the point its failed step started from, with a largest step a quarter of
// the last one (or of the limit of the restart before): the model refused an evaluation CVODE
// needed, and a shorter step may pass where that one could not. 0 when it restarted; when the
// model has refused too often in a row, the instance goes back to that point and the step ends
// partial (kStepPartial, fmi2Discard: the master may retry with a smaller step); -1 on a failure.
int restartAfterDiscard(FmuInstance* c, CvodeIntegrator& integrator, double tStop) {
  if (++integrator.restartsInARow > kMaxDiscardRestartsInARow) {
    integrator.running = false;
    integrator.t = integrator.acceptedTime;
    N_VScale(1.0, integrator.acceptedStates, integrator.y);
    integrator.pointValid = false;
    if (integrator.setPoint(integrator.t, N_VGetArrayPointer(integrator.y)) != fmi2OK) return -1;
    FMI_LOG(c, category::logStatusDiscard, fmi2Discard,
            "fmi2DoStep: The model refused its evaluation %d times in a row after t = %.16g.%s%s The instance "
            "stays at t = %.16g; retry with a smaller step.",
            kMaxDiscardRestartsInARow, integrator.acceptedTime, integrator.solverMessage[0] != '\0' ? " Last: " : "",
            integrator.solverMessage, integrator.acceptedTime);
    return kStepPartial;
  }
  void* mem = integrator.memory;
  integrator.discarded = false;
  integrator.pointValid = false;
  double lastStep = 0.0;
  if (CVodeGetLastStep(mem, &lastStep) != CV_SUCCESS || !(std::fabs(lastStep) > 0.0))
    lastStep = tStop - integrator.acceptedTime;
  const double base = integrator.discardStepLimit > 0.0 ? integrator.discardStepLimit : std::fabs(lastStep);
  integrator.discardStepLimit = 0.25 * base;
  integrator.stepsSinceRestart = 0;
  N_VScale(1.0, integrator.acceptedStates, integrator.y);
  integrator.solverMessage[0] = '\0';
  int flag = CVodeReInit(mem, integrator.acceptedTime, integrator.y);
  if (flag == CV_SUCCESS) flag = CVodeSetMaxStep(mem, integrator.discardStepLimit);
  if (flag == CV_SUCCESS) flag = CVodeSetInitStep(mem, 0.1 * integrator.discardStepLimit);
  if (flag != CV_SUCCESS) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: CVODE restart failed at t = %.16g: %s",
            integrator.acceptedTime, integrator.solverMessage);
    integrator.running = false;
    return -1;
  }
  integrator.t = integrator.acceptedTime;
  return 0;
}

// An accepted step ends the restarts in a row; enough of them lift the step limit again.
void noteAcceptedStep(CvodeIntegrator& integrator) {
  integrator.discarded = false;
  integrator.restartsInARow = 0;
  if (integrator.discardStepLimit <= 0.0 || ++integrator.stepsSinceRestart < kStepsUntilTheLimitIsLifted) return;
  integrator.discardStepLimit = 0.0;
  CVodeSetMaxStep(integrator.memory, 0.0);
  CVodeSetInitStep(integrator.memory, 0.0);
}

// Two times this close are one instant for CVODE.
bool sameInstant(double a, double b) { return std::fabs(b - a) <= 4.0 * DBL_EPSILON * std::max(std::fabs(a), std::fabs(b)); }

// CVODE gave up at the last point it reached (its trial points there could not be evaluated or
// did not converge): the instance goes back to that point, where everything was evaluated and
// completed, so the master can read how far the step got and retry from a saved state. CVODE
// hands back that point in `y` with its time; the result is kStepPartial, or -1 when the
// instance refuses the point.
int stopAtLastGoodPoint(FmuInstance* c, CvodeIntegrator& integrator, double tStop, int flag) {
  const double t = integrator.t;
  integrator.pointValid = false;
  if (integrator.setPoint(t, N_VGetArrayPointer(integrator.y)) != fmi2OK) return -1;
  FMI_LOG(c, category::logStatusDiscard, fmi2Discard,
          "fmi2DoStep: CVODE could not go on from t = %.16g towards %.16g (flag %d): %s The instance stays at "
          "t = %.16g; retry with a smaller step.",
          t, tStop, flag, integrator.solverMessage, t);
  return kStepPartial;
}

// The Jacobian the settings choose: the model's exact one unless difference quotients are asked
// for (or the model has none).
CVLsJacFn jacobianOf(const FmuInstance* c, const CoSimSolverData* solver) {
  const bool numerical = solver->jacobian == NUMJAC || solver->jacobian == COLOREDNUMJAC ||
                         solver->jacobian == INTERNALNUMJAC;
  return numerical || !c->hasDirectionalJacobian ? denseJacobian : analyticJacobian;
}

}  // namespace

int cvode_solver_initial(FmuInstance* c, CoSimSolverData* solver) {
  const ModelData* m = c->runtimeData->modelData;
  auto* integrator = importerNew<CvodeIntegrator>(c->functions->allocateMemory);
  if (integrator == nullptr) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2Instantiate: Out of memory.");
    return kSolverOutOfMemory;
  }
  solver->cvodeData = integrator;
  solver->releaseCvode = [](CoSimSolverData* record) { cvode_solver_deinitial(record); };
  integrator->instance = c;
  integrator->nx = static_cast<size_t>(m->nStates);
  integrator->nz = static_cast<size_t>(m->nZeroCrossings);
  const auto n = static_cast<sunindextype>(integrator->nx);

  const char* failed = nullptr;
  if (SUNContext_Create(nullptr, &integrator->context) != 0) failed = "SUNContext_Create";
  if (failed == nullptr) {
    integrator->y = N_VNew_Serial(n, integrator->context);
    integrator->absTol = N_VNew_Serial(n, integrator->context);
    integrator->scale = N_VNew_Serial(n, integrator->context);
    integrator->lastStates = N_VNew_Serial(n, integrator->context);
    integrator->acceptedStates = N_VNew_Serial(n, integrator->context);
    integrator->matrix = SUNDenseMatrix(n, n, integrator->context);
    if (integrator->y == nullptr || integrator->absTol == nullptr || integrator->scale == nullptr ||
        integrator->lastStates == nullptr || integrator->acceptedStates == nullptr || integrator->matrix == nullptr)
      failed = "N_VNew_Serial";
  }
  if (failed == nullptr) {
    N_VConst(0.0, integrator->y);
    N_VConst(kMinimumStateScale, integrator->scale);
    N_VConst(kDefaultRelativeTolerance, integrator->absTol);
    integrator->linearSolver = SUNLinSol_Dense(integrator->y, integrator->matrix, integrator->context);
    integrator->memory = CVodeCreate(CV_BDF, integrator->context);
    if (integrator->linearSolver == nullptr) failed = "SUNLinSol_Dense";
    else if (integrator->memory == nullptr) failed = "CVodeCreate";
  }
  void* mem = integrator->memory;
  if (failed == nullptr && CVodeSetErrHandlerFn(mem, keepSolverMessage, integrator) != CV_SUCCESS)
    failed = "CVodeSetErrHandlerFn";
  if (failed == nullptr && CVodeInit(mem, rightHandSide, 0.0, integrator->y) != CV_SUCCESS) failed = "CVodeInit";
  if (failed == nullptr && CVodeSetUserData(mem, integrator) != CV_SUCCESS) failed = "CVodeSetUserData";
  if (failed == nullptr &&
      CVodeSVtolerances(mem, kDefaultRelativeTolerance, integrator->absTol) != CV_SUCCESS)
    failed = "CVodeSVtolerances";
  if (failed == nullptr && CVodeSetLinearSolver(mem, integrator->linearSolver, integrator->matrix) != CV_SUCCESS)
    failed = "CVodeSetLinearSolver";
  if (failed == nullptr && CVodeSetJacFn(mem, jacobianOf(c, solver)) != CV_SUCCESS) failed = "CVodeSetJacFn";
  if (failed == nullptr && integrator->nz > 0) {
    if (CVodeRootInit(mem, static_cast<int>(integrator->nz), eventIndicators) != CV_SUCCESS) failed = "CVodeRootInit";
    else if (CVodeSetNoInactiveRootWarn(mem) != CV_SUCCESS) failed = "CVodeSetNoInactiveRootWarn";
  }
  if (failed != nullptr) {
    FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2Instantiate: Could not create the CVODE solver (%s failed).",
            failed);
    cvode_solver_deinitial(solver);
    return -1;
  }
  return 0;
}

int cvode_solver_deinitial(CoSimSolverData* solver) {
  if (solver->cvodeData != nullptr) importerDelete(solver->release, solver->cvodeData);
  solver->releaseCvode = nullptr;
  return 0;
}

int cvode_solver_step(FmuInstance* c, CoSimSolverData* solver, double tStop, fmi2EventInfo& info) {
  CvodeIntegrator& integrator = *solver->cvodeData;
  void* mem = integrator.memory;
  double* x = N_VGetArrayPointer(integrator.y);
  const double from = integrator.t;
  const bool timeEventAtStop = info.nextEventTimeDefined && info.nextEventTime == tStop;

  int flag = CV_TSTOP_RETURN;
  double reached = tStop;
  integrator.acceptedTime = from;
  N_VScale(1.0, integrator.y, integrator.acceptedStates);
  if (!sameInstant(from, tStop)) {
    integrator.failedCall = nullptr;
    integrator.solverMessage[0] = '\0';
    flag = CVodeSetStopTime(mem, tStop);
    if (flag == CV_SUCCESS) flag = CVode(mem, tStop, integrator.y, &reached, CV_ONE_STEP);
    if (flag < 0 && integrator.discarded && integrator.failedCall == nullptr)
      return restartAfterDiscard(c, integrator, tStop);
    if (flag < 0 || integrator.failedCall != nullptr) {
      integrator.running = false;
      if (integrator.failedCall == nullptr) return stopAtLastGoodPoint(c, integrator, tStop, flag);
      FMI_LOG(c, category::logStatusError, fmi2Error, "fmi2DoStep: %s failed with status %d at t = %.16g.",
              integrator.failedCall, static_cast<int>(integrator.failedStatus), reached);
      return -1;
    }
    if (flag == CV_TSTOP_RETURN) reached = tStop;
  }
  integrator.t = reached;

  // The accepted point: the model gets its time and states, evaluates them and completes the step.
  double* dx = solver->derivatives.data();
  fmi2Status status = integrator.setPoint(reached, x);
  if (status == fmi2OK) status = fmi2GetDerivatives(c, dx, integrator.nx);
  fmi2Boolean enterEventMode = fmi2False;
  fmi2Boolean terminateSimulation = fmi2False;
  if (status == fmi2OK) status = fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminateSimulation);
  if (status == fmi2Discard) return restartAfterDiscard(c, integrator, tStop);
  if (status != fmi2OK) {
    integrator.running = false;
    FMI_LOG(c, category::logStatusError, fmi2Error,
            "fmi2DoStep: The model could not be evaluated at the accepted CVODE step t = %.16g.", reached);
    return -1;
  }

  noteAcceptedStep(integrator);

  const bool stateEvent = flag == CV_ROOT_RETURN;
  const bool timeEvent = timeEventAtStop && flag == CV_TSTOP_RETURN;
  if (!stateEvent && !timeEvent && !enterEventMode) return 0;
  integrator.pointValid = false;
  // The integration goes on in Continuous-Time Mode, where a refused evaluation is fmi2Discard.
  if (!iterateCoSimEvents(c, info) || fmi2EnterContinuousTimeMode(c) != fmi2OK || !restart(c, integrator)) return -1;
  return 0;
}

int cvode_solver_fmi_step(FmuInstance* c, CoSimSolverData* solver, double tEnd, fmi2EventInfo& info,
                          bool restartRequested) {
  CvodeIntegrator* integrator = solver->cvodeData;
  if (integrator == nullptr) return -1;
  if ((restartRequested || !continuesFrom(c, *integrator, solver->states.data())) && !restart(c, *integrator))
    return -1;

  int withoutProgress = 0;
  while (integrator->t < tEnd && !sameInstant(integrator->t, tEnd)) {
    double tStop = tEnd;
    if (info.nextEventTimeDefined && info.nextEventTime > integrator->t && info.nextEventTime < tEnd)
      tStop = info.nextEventTime;
    const double before = integrator->t;
    if (const int result = cvode_solver_step(c, solver, tStop, info); result != 0) return result;
    withoutProgress = integrator->t > before ? 0 : withoutProgress + 1;
    if (withoutProgress >= kMaxStepsWithoutProgress) {
      FMI_LOG(c, category::logStatusError, fmi2Error,
              "fmi2DoStep: CVODE made no progress at t = %.16g in %d steps (chattering events?).", integrator->t,
              withoutProgress);
      integrator->running = false;
      return -1;
    }
  }
  // The step ends at exactly tEnd.
  if (integrator->t != tEnd) {
    if (fmi2SetTime(c, tEnd) != fmi2OK) return -1;
    integrator->t = tEnd;
    integrator->pointValid = false;
    integrator->running = false;  // CVODE's own time is a rounding error away; restart next step
  }
  return 0;
}

void cvode_solver_state(StateArchive& a, CoSimSolverData* solver) {
  CvodeIntegrator& integrator = *solver->cvodeData;
  a.size(integrator.nx, "the number of integrated states");
  if (a.failed()) return;
  a.fields(N_VGetArrayPointer(integrator.scale), integrator.nx);
  a.field(integrator.relativeTolerance);
  a.field(integrator.toleranceReported);
  if (a.mode() == StateArchive::Mode::Check) return;
  integrator.running = false;
  integrator.pointValid = false;
}
