// Co-simulation: the unit integrates itself; the driver advances it with its doStep from one
// communication point to the next and records at the output points.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "driver/session.h"

namespace zarnivo::sim {
namespace {

std::string formatTime(double t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9g", t);
  return buffer;
}

// The step from t towards `end`, shortened by rounding steps until t + h does not pass `end`
// (a unit refuses a step whose end lies beyond the stop time).
double stepTo(double t, double end) {
  double h = end - t;
  while (h > 0.0 && t + h > end) h = std::nextafter(h, 0.0);
  return h;
}

}  // namespace

SimulationResult simulateCoSimulation(const LoadedUnit& unit, const SimulationOptions& options) {
  std::unique_ptr<detail::Session> owner;
  try {
    owner = std::make_unique<detail::Session>(unit, options, InterfaceKind::CoSimulation);
  } catch (const detail::Failure& failure) {
    throw SimulationError(failure.what(), std::make_shared<SimulationResult>());
  }
  detail::Session& session = *owner;
  UnitInstance& instance = session.unit();
  SimulationStatistics& stats = session.result().statistics;

  const double t0 = options.startTime;
  const double stop = options.stopTime;
  const double tiny = 64.0 * DBL_EPSILON * std::max({std::fabs(t0), std::fabs(stop), stop - t0, DBL_MIN});
  detail::OutputGrid grid(t0, stop, options.outputInterval);
  double h = options.communicationStep;
  if (!(h > 0.0)) h = grid.done() ? stop - t0 : (grid.next() > t0 ? grid.next() - t0 : (stop - t0) / 500.0);
  if (!(h > 0.0)) h = 1.0;

  session.initialize();
  session.record(t0, RowKind::Output);
  grid.advancePast(t0, tiny);

  double t = t0;
  std::uint64_t k = 0;
  const detail::TimeGrid points(t0, h);  // the communication points
  while (t < stop - tiny) {
    double end = points.point(++k);
    if (end > stop - tiny) end = stop;
    const double step = stepTo(t, end);
    StepOutcome outcome;
    const Status status = instance.doStep(t, step, outcome);
    if (status <= Status::Discard && outcome.terminateSimulation) {
      // The unit ended the simulation on purpose.
      session.record(outcome.lastSuccessfulTime, RowKind::Output);
      stats.terminatedByModel = true;
      t = outcome.lastSuccessfulTime;
      break;
    }
    if (status == Status::Pending)
      session.fail(std::string(session.name(Call::DoStep)) + " returned " + instance.statusName(status) +
                   ", but no asynchronous step was allowed");
    session.check(status, Call::DoStep, t);
    if (outcome.earlyReturn)
      session.fail(std::string(session.name(Call::DoStep)) + " returned early at t = " +
                   formatTime(outcome.lastSuccessfulTime) + " from the step at t = " + formatTime(t) +
                   ", although early return was not allowed");
    ++stats.steps;
    t += step;
    if (options.progress && !options.progress(t)) session.fail("simulation interrupted at t = " + formatTime(t));
    if (!grid.done() && t >= grid.next() - tiny) {
      session.record(t, RowKind::Output);
      grid.advancePast(t, tiny);
    }
  }
  if (!stats.terminatedByModel) session.terminate(t);
  session.finishStatistics(t);
  return std::move(session.result());
}

}  // namespace zarnivo::sim
