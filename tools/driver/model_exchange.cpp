// Model exchange: the unit computes derivatives and event indicators, CVODE (BDF, dense Newton)
// integrates, locates sign changes of the indicators, and the unit handles each event instant.
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/session.h"

namespace zarnivo::sim {
namespace {

using detail::EventOutcome;
using detail::OutputGrid;
using detail::Session;

// SUNContext_Free takes the address of the handle, so the deleter passes that of its own by-value
// copy. CvodeDeleter does the same for CVodeFree.
struct ContextDeleter {
  void operator()(SUNContext ctx) const { SUNContext_Free(&ctx); }
};
struct VectorDeleter {
  void operator()(N_Vector v) const { N_VDestroy(v); }
};
struct MatrixDeleter {
  void operator()(SUNMatrix m) const { SUNMatDestroy(m); }
};
struct SolverDeleter {
  void operator()(SUNLinearSolver s) const { SUNLinSolFree(s); }
};
struct CvodeDeleter {
  void operator()(void* mem) const { CVodeFree(&mem); }
};

// What the CVODE callbacks need. They run inside CVODE's C frames: they never throw and never
// allocate; a failing unit call is noted here and reported after CVODE returns.
struct Integration {
  UnitInstance* unit = nullptr;
  std::size_t nx = 0;
  std::size_t nz = 0;
  // The time and states last handed to the unit, so that evaluations at the same point (CVODE
  // checks the indicators at the point it has just computed derivatives for) are not repeated.
  std::vector<double> lastStates;
  // The cached point describes the unit only while pointValid is set. Code that changes the unit
  // by another way than setPoint must clear the flag, as handleEvent does after entering event
  // mode.
  double lastTime = 0.0;
  bool pointValid = false;
  SimulationStatistics* stats = nullptr;
  std::optional<Call> failedCall;
  Status failedStatus = Status::OK;
  double failedTime = 0.0;
  std::string solverMessage;  // last error text of CVODE
  bool discarded = false;     // some unit call answered Discard since the last accepted step

  // Keeps the first failure only: CVODE may call back again before it returns, and a later error
  // would hide the cause.
  void noteFailure(Call call, Status status, double t) noexcept {
    if (!failedCall) {
      failedCall = call;
      failedStatus = status;
      failedTime = t;
    }
  }

  // 0 on success, 1 for a recoverable refusal (Discard), -1 for a failure.
  int setPoint(double t, const double* x) noexcept {
    // The states are compared bit by bit. 0.0 and -0.0 therefore count as different points, which
    // costs a repeated call but gives no wrong value.
    if (pointValid && t == lastTime && (nx == 0 || std::memcmp(x, lastStates.data(), nx * sizeof(double)) == 0))
      return 0;
    // Cleared before the first call, because a refusal between setTime and setContinuousStates
    // leaves the unit with the new time and the old states, a point that must not match the cache.
    pointValid = false;
    Status status = unit->setTime(t);
    if (status > Status::Warning) return fail(Call::SetTime, status, t);
    if (nx > 0) {
      status = unit->setContinuousStates(x, nx);
      if (status > Status::Warning) return fail(Call::SetContinuousStates, status, t);
      std::memcpy(lastStates.data(), x, nx * sizeof(double));
    }
    lastTime = t;
    pointValid = true;
    return 0;
  }

  // Turns a refused call into CVODE's return convention. A Discard sets only the discarded flag,
  // for restartAfterDiscard; any other status is noted for throwIfUnitFailed.
  int fail(Call call, Status status, double t) noexcept {
    if (status == Status::Discard) {
      // The unit could not evaluate this point (a solver inside did not converge): recoverable,
      // the integrator retries with a smaller step.
      discarded = true;
      ++stats->discardedCalls;
      return 1;
    }
    noteFailure(call, status, t);
    return -1;
  }

  // The time goes to the unit even without states, since its outputs and indicators may depend on
  // time alone.
  int derivatives(double t, const double* x, double* dx) noexcept {
    if (int r = setPoint(t, x); r != 0) return r;
    if (nx == 0) {
      dx[0] = 0.0;  // the placeholder state of a model without states
      return 0;
    }
    ++stats->derivativeCalls;
    const Status status = unit->getDerivatives(dx, nx);
    return status > Status::Warning ? fail(Call::GetDerivatives, status, t) : 0;
  }

  // The dense Jacobian d(der(x))/dx, column by column, from the unit's directional derivatives.
  const ValueReference* stateRefs = nullptr;
  const ValueReference* derivativeRefs = nullptr;
  // Each pass seeds one state with 1 and asks for all nx derivatives, which is exactly column j.
  // The unit writes straight into the matrix because SUNDIALS stores dense matrices by column. The
  // reference arrays must be set first, which useDirectionalJacobian does before it installs the
  // callback.
  int jacobian(double t, const double* x, SUNMatrix J) noexcept {
    if (int r = setPoint(t, x); r != 0) return r;
    const double seed = 1.0;
    for (std::size_t j = 0; j < nx; ++j) {
      const Status status = unit->getDirectionalDerivative(derivativeRefs, nx, &stateRefs[j], 1, &seed,
                                                           SUNDenseMatrix_Column(J, static_cast<sunindextype>(j)));
      if (status > Status::Warning) return fail(Call::GetDirectionalDerivative, status, t);
    }
    return 0;
  }

  int indicators(double t, const double* x, double* z) noexcept {
    if (int r = setPoint(t, x); r != 0) return r;
    ++stats->eventIndicatorCalls;
    const Status status = unit->getEventIndicators(z, nz);
    return status > Status::Warning ? fail(Call::GetEventIndicators, status, t) : 0;
  }
};

int rhsCallback(sunrealtype t, N_Vector y, N_Vector ydot, void* user) noexcept {
  auto& integration = *static_cast<Integration*>(user);
  ++integration.stats->rhsCalls;
  return integration.derivatives(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
}

int jacobianCallback(sunrealtype t, N_Vector y, N_Vector, SUNMatrix J, void* user, N_Vector, N_Vector,
                     N_Vector) noexcept {
  return static_cast<Integration*>(user)->jacobian(t, N_VGetArrayPointer(y), J);
}

int rootCallback(sunrealtype t, N_Vector y, sunrealtype* gout, void* user) noexcept {
  int r = static_cast<Integration*>(user)->indicators(t, N_VGetArrayPointer(y), gout);
  // CVODE cannot recover from a failed root function; after a discard the run loop restarts it
  // from the last accepted step.
  return r == 0 ? 0 : -1;
}

void errorCallback(int code, const char* module, const char* function, char* message, void* user) noexcept {
  if (code >= 0) return;  // warnings
  // Building the string can throw, and an exception must not pass through CVODE's C frames. If it
  // does throw, only the message text is lost.
  try {
    auto& integration = *static_cast<Integration*>(user);
    integration.solverMessage = std::string(function != nullptr ? function : "CVODE") + ": " +
                                (message != nullptr ? message : "");
  } catch (...) {
  }
}

// CVODE hands out the flag's name in memory the caller releases.
std::string flagName(int flag) {
  char* name = CVodeGetReturnFlagName(flag);
  std::string text = name != nullptr ? name : "unknown flag";
  std::free(name);
  return text;
}

std::string formatTime(double t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", t);
  return buffer;
}

// One model exchange simulation from start to stop. run() advances CVODE one internal step at a
// time and brings the unit to the accepted point after each. It then completes the step, handles
// an event or writes an output row. The object must stay where it is during the run, since CVODE
// holds the address of integration_, and the options must outlive it because they are kept by
// reference.
class ModelExchangeRun {
 public:
  ModelExchangeRun(const LoadedUnit& unit, const SimulationOptions& options)
      : options_(options), session_(unit, options, InterfaceKind::ModelExchange) {}

  SimulationResult run();

 private:
  void requireSolver(int flag, const char* what);
  void throwIfUnitFailed();
  void setTolerances();
  void collectSolverStatistics();
  // Handles the event at `time` (left limit already in the unit); false when the unit asked
  // to terminate.
  bool handleEvent(double time);
  bool sameInstantAsLastEvent(double time) const;
  void readStates(double time);
  // After a step that failed because the unit discarded an evaluation: restarts CVODE from the last
  // accepted point with a smaller largest step; false when too many restarts came in a row.
  bool restartAfterDiscard();
  void relaxStepLimit();
  // CVODE's Jacobian from the unit's directional derivatives, when the options ask for it.
  void useDirectionalJacobian();

  const SimulationOptions& options_;
  Session session_;
  Integration integration_;
  std::size_t n_ = 1;  // CVODE's vector length: the states, or one placeholder
  // The order of these members matters: they are destroyed in reverse, so the CVODE memory goes
  // first, then the solver, matrix and vectors, and last the context they were all created with.
  std::unique_ptr<std::remove_pointer_t<SUNContext>, ContextDeleter> context_;
  std::unique_ptr<std::remove_pointer_t<N_Vector>, VectorDeleter> y_, absTol_;
  std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDeleter> matrix_;
  std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, SolverDeleter> solver_;
  std::unique_ptr<void, CvodeDeleter> cvode_;
  std::vector<double> nominals_;
  std::vector<double> scratch_;
  EventOutcome pending_;  // next time event as last reported by the unit
  // The last accepted point, the start of a restart after a discard.
  double acceptedTime_ = 0.0;
  std::vector<double> acceptedStates_;
  double discardStepLimit_ = 0.0;  // largest step while restarting after discards (0: none)
  int restartsInARow_ = 0;
  int stepsSinceRestart_ = 0;
  // Minus infinity matches no real time, so the first event is not taken for a repeat.
  double lastEventTime_ = -HUGE_VAL;
  std::size_t eventsAtOneTime_ = 0;
};

// CVODE's error codes are negative; zero and positive codes pass. On an error this throws through
// Session::fail, so callers need no return value.
void ModelExchangeRun::requireSolver(int flag, const char* what) {
  if (flag >= 0) return;
  std::string message = std::string("CVODE ") + what + " failed: " + flagName(flag);
  if (!integration_.solverMessage.empty()) message += " (" + integration_.solverMessage + ")";
  session_.fail(message);
}

// Reports, outside CVODE's frames, what a callback could only note. A noted status is above
// Warning and not Discard, so check throws.
void ModelExchangeRun::throwIfUnitFailed() {
  if (!integration_.failedCall) return;
  session_.check(integration_.failedStatus, *integration_.failedCall, integration_.failedTime);
}

// Sets each absolute tolerance to the relative one times the size of the state's nominal value:
// with tolerance 1e-6 and nominal 1e5 it is 0.1. A nominal that is zero, infinite or not a number
// counts as 1. The single placeholder state gets 1.0, as it stays at zero anyway.
void ModelExchangeRun::setTolerances() {
  const std::size_t nx = integration_.nx;
  double* atol = N_VGetArrayPointer(absTol_.get());
  if (nx == 0) {
    atol[0] = 1.0;
  } else {
    session_.check(session_.unit().getNominalsOfContinuousStates(nominals_.data(), nx),
                   Call::GetNominalsOfContinuousStates, integration_.lastTime);
    for (std::size_t i = 0; i < nx; ++i) {
      double nominal = std::fabs(nominals_[i]);
      atol[i] = options_.tolerance * (nominal > 0.0 && std::isfinite(nominal) ? nominal : 1.0);
    }
  }
  requireSolver(CVodeSVtolerances(cvode_.get(), options_.tolerance, absTol_.get()), "CVodeSVtolerances");
}

// CVodeReInit sets CVODE's counters back to zero, so handleEvent adds the count to the total just
// before its restart, and run() adds the rest at the end.
void ModelExchangeRun::collectSolverStatistics() {
  long jacobians = 0;
  if (CVodeGetNumJacEvals(cvode_.get(), &jacobians) == CV_SUCCESS)
    session_.result().statistics.jacobianEvaluations += static_cast<std::uint64_t>(jacobians);
}

// Copies the unit's states into y_. Without states y_ keeps its zero placeholder.
void ModelExchangeRun::readStates(double time) {
  if (integration_.nx == 0) return;
  session_.check(session_.unit().getContinuousStates(N_VGetArrayPointer(y_.get()), integration_.nx),
                 Call::GetContinuousStates, time);
}

namespace {
// Each restart in a row quarters the step limit, so twelve of them bring it down to about 6e-8 of
// the step it began from before the run gives up.
constexpr int kMaxRestartsInARow = 12;
constexpr int kStepsUntilTheLimitIsLifted = 20;
}  // namespace

bool ModelExchangeRun::restartAfterDiscard() {
  // Only a Discard is worth another try. A solver error without one, or a hard failure of the
  // unit, would come back at the same point.
  if (!integration_.discarded || integration_.failedCall) return false;
  if (++restartsInARow_ > kMaxRestartsInARow) return false;
  integration_.discarded = false;
  integration_.pointValid = false;
  ++session_.result().statistics.discardRestarts;
  void* mem = cvode_.get();
  // Read before CVodeReInit, which clears it. Before the first successful step it is zero, and a
  // millionth of the simulated span stands in.
  double lastStep = 0.0;
  if (CVodeGetLastStep(mem, &lastStep) != CV_SUCCESS || !(std::fabs(lastStep) > 0.0))
    lastStep = 1e-6 * std::max(options_.stopTime - options_.startTime, DBL_MIN);
  // After a last step of 0.01 the limit becomes 0.0025 and the first new step 0.00025. A further
  // restart starts from the limit and gives 0.000625, so the steps keep shrinking.
  const double base = discardStepLimit_ > 0.0 ? discardStepLimit_ : std::fabs(lastStep);
  discardStepLimit_ = 0.25 * base;
  stepsSinceRestart_ = 0;
  std::copy(acceptedStates_.begin(), acceptedStates_.end(), N_VGetArrayPointer(y_.get()));
  requireSolver(CVodeReInit(mem, acceptedTime_, y_.get()), "CVodeReInit");
  requireSolver(CVodeSetMaxStep(mem, discardStepLimit_), "CVodeSetMaxStep");
  requireSolver(CVodeSetInitStep(mem, 0.1 * discardStepLimit_), "CVodeSetInitStep");
  return true;
}

// Called after each accepted step. The limit stays for 20 accepted steps, so that the integrator
// does not jump straight back to the step size that was refused. Then the user's largest step
// returns; to CVODE, 0 means no limit for the largest step and its own choice for the initial
// step.
void ModelExchangeRun::relaxStepLimit() {
  restartsInARow_ = 0;
  if (discardStepLimit_ <= 0.0 || ++stepsSinceRestart_ < kStepsUntilTheLimitIsLifted) return;
  discardStepLimit_ = 0.0;
  requireSolver(CVodeSetMaxStep(cvode_.get(), options_.maxStep > 0.0 ? options_.maxStep : 0.0), "CVodeSetMaxStep");
  requireSolver(CVodeSetInitStep(cvode_.get(), 0.0), "CVodeSetInitStep");
}

// Must follow CVodeSetLinearSolver, because CVODE accepts a Jacobian function only once a linear
// solver is attached. When it returns early, CVODE approximates the Jacobian by difference
// quotients.
void ModelExchangeRun::useDirectionalJacobian() {
  if (!options_.directionalJacobian || integration_.nx == 0) return;
  if (options_.stateReferences.size() != integration_.nx || options_.derivativeReferences.size() != integration_.nx)
    session_.fail("the value references of the states and their derivatives are missing");
  integration_.stateRefs = options_.stateReferences.data();
  integration_.derivativeRefs = options_.derivativeReferences.data();
  requireSolver(CVodeSetJacFn(cvode_.get(), jacobianCallback), "CVodeSetJacFn");
}

bool ModelExchangeRun::sameInstantAsLastEvent(double time) const {
  // The margin is absolute up to |t| = 1 and relative above: 1e-14 at t = 0.5, 1e-12 at t = 100.
  return time <= lastEventTime_ + 1e-14 * std::max(1.0, std::fabs(time));
}

bool ModelExchangeRun::handleEvent(double time) {
  UnitInstance& unit = session_.unit();
  SimulationStatistics& stats = session_.result().statistics;
  ++stats.events;
  if (sameInstantAsLastEvent(time)) {
    // Counts the repeats after the first event at an instant, which sets the counter to 0. Without
    // this limit, events that keep recurring at one time would loop forever.
    if (++eventsAtOneTime_ >= options_.maxEventsAtOneTime)
      session_.fail(std::to_string(eventsAtOneTime_) + " events at t = " + formatTime(time) +
                    " without time advancing (chattering)");
  } else {
    eventsAtOneTime_ = 0;
  }
  lastEventTime_ = time;

  session_.record(time, RowKind::BeforeEvent);
  session_.check(unit.enterEventMode(), Call::EnterEventMode, time);
  // The event may change the unit's states or equations, so even the same time and states must be
  // sent and evaluated again.
  integration_.pointValid = false;
  pending_ = session_.iterateEvents(time);
  if (pending_.terminateSimulation) {
    session_.record(time, RowKind::AfterEvent);
    return false;
  }
  session_.check(unit.enterContinuousTimeMode(), Call::EnterContinuousTimeMode, time);
  // The event may have set new states. They have to be in y_ before CVodeReInit, which starts a
  // fresh integration from them and drops the history from before the discontinuity.
  readStates(time);
  session_.record(time, RowKind::AfterEvent);
  collectSolverStatistics();
  requireSolver(CVodeReInit(cvode_.get(), time, y_.get()), "CVodeReInit");
  if (pending_.nominalsOfContinuousStatesChanged) setTolerances();
  return true;
}

SimulationResult ModelExchangeRun::run() {
  UnitInstance& unit = session_.unit();
  SimulationStatistics& stats = session_.result().statistics;
  const double t0 = options_.startTime;
  const double stop = options_.stopTime;
  // Two times closer than this are the same instant for output points and time events.
  const double tiny = 64.0 * DBL_EPSILON * std::max({std::fabs(t0), std::fabs(stop), stop - t0, DBL_MIN});

  integration_.unit = &unit;
  integration_.stats = &stats;
  integration_.nx = options_.numberOfStates;
  integration_.nz = options_.numberOfEventIndicators;
  // Sized here so that setPoint can copy into it inside the callbacks without allocating.
  integration_.lastStates.assign(integration_.nx, 0.0);
  n_ = std::max<std::size_t>(integration_.nx, 1);
  nominals_.assign(integration_.nx, 1.0);

  session_.initialize();
  // A model exchange unit is in event mode once initialization ends, so the first iteration needs
  // no enterEventMode. It also yields the first time event.
  pending_ = session_.iterateEvents(t0);
  if (pending_.terminateSimulation) {
    session_.record(t0, RowKind::Output);
    stats.terminatedByModel = true;
    session_.terminate(t0);
    session_.finishStatistics(t0);
    return std::move(session_.result());
  }
  session_.check(unit.enterContinuousTimeMode(), Call::EnterContinuousTimeMode, t0);

  SUNContext ctx = nullptr;
  if (SUNContext_Create(nullptr, &ctx) != 0) session_.fail("cannot create the SUNDIALS context");
  context_.reset(ctx);
  y_.reset(N_VNew_Serial(static_cast<sunindextype>(n_), ctx));
  absTol_.reset(N_VNew_Serial(static_cast<sunindextype>(n_), ctx));
  if (!y_ || !absTol_) session_.fail("cannot allocate the integrator's vectors");
  // Gives the placeholder state its value. Real states overwrite it in the next call, which must
  // come before CVodeInit because that copies y_ as the initial condition.
  N_VConst(0.0, y_.get());
  readStates(t0);
  session_.record(t0, RowKind::Output);

  cvode_.reset(CVodeCreate(CV_BDF, ctx));
  if (!cvode_) session_.fail("CVodeCreate failed");
  void* mem = cvode_.get();
  // Installed first, so that errors in the setup calls below already carry CVODE's own text.
  requireSolver(CVodeSetErrHandlerFn(mem, errorCallback, &integration_), "CVodeSetErrHandlerFn");
  requireSolver(CVodeInit(mem, rhsCallback, t0, y_.get()), "CVodeInit");
  requireSolver(CVodeSetUserData(mem, &integration_), "CVodeSetUserData");
  setTolerances();
  matrix_.reset(SUNDenseMatrix(static_cast<sunindextype>(n_), static_cast<sunindextype>(n_), ctx));
  if (!matrix_) session_.fail("cannot allocate the integrator's matrix");
  solver_.reset(SUNLinSol_Dense(y_.get(), matrix_.get(), ctx));
  if (!solver_) session_.fail("cannot create the dense linear solver");
  requireSolver(CVodeSetLinearSolver(mem, solver_.get(), matrix_.get()), "CVodeSetLinearSolver");
  useDirectionalJacobian();
  if (integration_.nz > 0) {
    requireSolver(CVodeRootInit(mem, static_cast<int>(integration_.nz), rootCallback), "CVodeRootInit");
    requireSolver(CVodeSetNoInactiveRootWarn(mem), "CVodeSetNoInactiveRootWarn");
  }
  requireSolver(CVodeSetMaxNumSteps(mem, 100000), "CVodeSetMaxNumSteps");
  if (options_.maxStep > 0.0) requireSolver(CVodeSetMaxStep(mem, options_.maxStep), "CVodeSetMaxStep");
  scratch_.assign(n_, 0.0);
  acceptedStates_.assign(n_, 0.0);

  OutputGrid grid(t0, stop, options_.outputInterval);
  // The row at the start time is already recorded, so the grid moves on to the next point.
  grid.advancePast(t0, tiny);
  double t = t0;
  bool running = t < stop;
  while (running) {
    // A time event due now (the unit asked for one at or before the present instant).
    if (pending_.nextEventTimeDefined && pending_.nextEventTime <= t + tiny) {
      ++stats.timeEvents;
      if (!handleEvent(t)) {
        stats.terminatedByModel = true;
        break;
      }
      // No step was taken, so the loop looks at the newly reported time event. A unit that keeps
      // asking for the present instant is stopped by the limit in handleEvent.
      continue;
    }
    double target = grid.done() ? stop : grid.next();
    bool timeEvent = false;
    // The step ends at whichever comes first. With outputs every 0.1 and a time event at 0.25 the
    // targets are 0.1, 0.2, 0.25 and 0.3. On a tie the time event wins, and its rows serve as the
    // output.
    if (pending_.nextEventTimeDefined && pending_.nextEventTime <= target) {
      target = pending_.nextEventTime;
      timeEvent = true;
    }
    // Keeps CVODE from stepping beyond the target and interpolating back, which would evaluate the
    // unit past a time event with equations that no longer hold there.
    requireSolver(CVodeSetStopTime(mem, target), "CVodeSetStopTime");
    double reached = t;
    // Saved now because CVode overwrites y_ and restartAfterDiscard needs the point before the
    // step.
    acceptedTime_ = t;
    std::copy(N_VGetArrayPointer(y_.get()), N_VGetArrayPointer(y_.get()) + n_, acceptedStates_.begin());
    int flag = CVode(mem, target, y_.get(), &reached, CV_ONE_STEP);
    // Checked before the flag, since the unit's failing call says more than the CVODE error it led
    // to. On a restart t is still the old time, as it is assigned only after a successful step.
    throwIfUnitFailed();
    if (flag < 0 && restartAfterDiscard()) continue;
    if (flag < 0) {
      std::string message = std::string("CVODE failed at t = ") + formatTime(reached) + ": " +
                            flagName(flag);
      if (!integration_.solverMessage.empty()) message += " (" + integration_.solverMessage + ")";
      session_.fail(message);
    }
    ++stats.steps;
    t = reached;
    const bool stateEvent = flag == CV_ROOT_RETURN;
    const bool atTarget = flag == CV_TSTOP_RETURN;
    if (atTarget) t = target;

    // The accepted point: the unit gets its time and states, evaluates them, and completes the step.
    const double* y = N_VGetArrayPointer(y_.get());
    // CVODE's last evaluation may have been at a trial point or beside a root, so the unit is
    // brought to the accepted point before it completes the step or is recorded. The derivatives
    // themselves are not used.
    int r = integration_.derivatives(t, y, scratch_.data());
    throwIfUnitFailed();
    // Only a Discard gets here, since a hard failure has just thrown. The restart puts the old
    // states back into y_, so t has to go back with them.
    if (r != 0) {
      if (restartAfterDiscard()) {
        t = acceptedTime_;
        continue;
      }
      session_.fail(std::string(session_.name(Call::GetDerivatives)) + " refused the accepted step at t = " +
                    formatTime(t));
    }
    // Refusals that CVODE overcame by itself within this step must not make a later, unrelated
    // solver error look like a Discard.
    integration_.discarded = false;
    relaxStepLimit();
    bool enterEventMode = false, terminateSimulation = false;
    const Status completed = unit.completedIntegratorStep(enterEventMode, terminateSimulation);
    if (completed == Status::Discard) {
      // Called for its side effect: it sets the discarded flag, without which restartAfterDiscard
      // would refuse.
      integration_.fail(Call::CompletedIntegratorStep, completed, t);
      if (restartAfterDiscard()) {
        t = acceptedTime_;
        continue;
      }
    }
    session_.check(completed, Call::CompletedIntegratorStep, t);
    if (options_.progress && !options_.progress(t))
      session_.fail("simulation interrupted at t = " + formatTime(t));

    const bool outputDue = !grid.done() && atTarget && std::fabs(t - grid.next()) <= tiny;
    if (terminateSimulation) {
      session_.record(t, RowKind::Output);
      stats.terminatedByModel = true;
      break;
    }
    const bool timeEventDue = timeEvent && atTarget;
    // Several causes at one instant lead to a single handleEvent, though each is counted in its
    // own statistic.
    if (stateEvent || timeEventDue || enterEventMode) {
      if (stateEvent) ++stats.stateEvents;
      if (timeEventDue) ++stats.timeEvents;
      if (enterEventMode) ++stats.stepEvents;
      // The event rows stand for an output point at the same instant.
      if (!handleEvent(t)) {
        stats.terminatedByModel = true;
        break;
      }
      grid.advancePast(t, tiny);
    } else if (outputDue) {
      session_.record(t, RowKind::Output);
      grid.advancePast(t, tiny);
    }
    // A remainder shorter than tiny is not integrated, as it would be a step of mere rounding
    // size.
    running = t < stop - tiny;
  }

  collectSolverStatistics();
  session_.terminate(t);
  session_.finishStatistics(t);
  // Moves the result out of the session, so run() can be called only once.
  return std::move(session_.result());
}

}  // namespace

SimulationResult simulateModelExchange(const LoadedUnit& unit, const SimulationOptions& options) {
  std::unique_ptr<ModelExchangeRun> run;
  // Only construction is inside the try block. A Failure there comes before any trajectory exists,
  // so it is passed on with an empty result, whereas errors in run() already carry the rows
  // recorded so far.
  try {
    run = std::make_unique<ModelExchangeRun>(unit, options);
  } catch (const detail::Failure& failure) {
    throw SimulationError(failure.what(), std::make_shared<SimulationResult>());
  }
  return run->run();
}

}  // namespace zarnivo::sim
