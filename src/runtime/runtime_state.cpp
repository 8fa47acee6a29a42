// The runtime's fields of an instance's state, listed once for every archive mode. A field that
// decides what the instance computes next belongs here, in one line; caches that only repeat a
// result (the equation memo) go along so that a restored instance continues bit for bit.
#include "runtime/runtime_state.h"

#include <algorithm>
#include <cstddef>

#include "runtime/events.h"
#include "solvers/solver_records.h"

namespace {

// The counts of the model, so that the bytes of another model (or a changed one) are refused.
void describeSizes(StateArchive& a, const ModelData* m, const SimulationInfo* s) {
  // These counts go first because describeTimePoint takes its array lengths from the model and
  // records none of its own. A mismatch has to show before any such array is touched.
  a.size(static_cast<uint64_t>(m->nVariablesReal), "the number of real variables");
  a.size(static_cast<uint64_t>(m->nVariablesInteger), "the number of integer variables");
  a.size(static_cast<uint64_t>(m->nVariablesBoolean), "the number of boolean variables");
  a.size(static_cast<uint64_t>(m->nVariablesString), "the number of string variables");
  a.size(static_cast<uint64_t>(m->nParametersReal), "the number of real parameters");
  a.size(static_cast<uint64_t>(m->nParametersInteger), "the number of integer parameters");
  a.size(static_cast<uint64_t>(m->nParametersBoolean), "the number of boolean parameters");
  a.size(static_cast<uint64_t>(m->nParametersString), "the number of string parameters");
  a.size(static_cast<uint64_t>(m->nZeroCrossings), "the number of event indicators");
  a.size(static_cast<uint64_t>(m->nRelations), "the number of relations");
  a.size(s->nonlinearSystemData.size(), "the number of nonlinear systems");
  // String values are handles into storage the state cannot carry; delay histories, clocks and
  // state sets are features this model does not have. Their counts must be zero on both sides.
  a.size(s->delayRings.size(), "the number of delay histories");
  a.size(s->clockTimers.size(), "the number of pending clock activations");
  a.size(s->stateSetData.size(), "the number of state sets");
  // The test looks at this instance's own model, so an unsupported one fails whether the archive
  // is being written or read.
  if (m->nVariablesString != 0 || m->nParametersString != 0 || !s->delayRings.empty() || !s->clockTimers.empty() ||
      !s->stateSetData.empty())
    a.fail("this model", "has strings, delays, clocks or state sets, which an FMU state cannot hold");
}

// Strings are left out here; describeSizes has already failed the archive for a model that has
// them.
void describeTimePoint(StateArchive& a, TimePoint& p, const ModelData* m) {
  a.field(p.timeValue);
  a.fields(p.realVars, static_cast<size_t>(m->nVariablesReal));
  a.fields(p.integerVars, static_cast<size_t>(m->nVariablesInteger));
  a.fields(p.booleanVars, static_cast<size_t>(m->nVariablesBoolean));
}

// Start attributes: fmi2EnterInitializationMode copies the importer's values into them, and the
// initialization reads them.
void describeStartValues(StateArchive& a, ModelData* m) {
  // Only the start value of each attribute is carried; the loops follow the order of the model's
  // tables, which is therefore part of the layout.
  for (STATIC_REAL_DATA& v : m->realVarsData) a.field(v.attribute.start);
  for (STATIC_REAL_DATA& v : m->realParameterData) a.field(v.attribute.start);
  for (STATIC_INTEGER_DATA& v : m->integerVarsData) a.field(v.attribute.start);
  for (STATIC_INTEGER_DATA& v : m->integerParameterData) a.field(v.attribute.start);
  for (STATIC_BOOLEAN_DATA& v : m->booleanVarsData) a.field(v.attribute.start);
  for (STATIC_BOOLEAN_DATA& v : m->booleanParameterData) a.field(v.attribute.start);
}

// Earlier solutions of a torn system, newest first; restored in that order into the list's slots.
void describeValueList(StateArchive& a, ValueList& list) {
  // The capacity has to agree, since it is also the upper bound for the length that follows.
  a.size(list.slots.size(), "the capacity of a value list");
  const int length = a.bounded(list.length, 0, static_cast<int>(list.slots.size()), "the length of a value list");
  // Stops as soon as the archive has failed, so a refused length or element is not followed by
  // further ones.
  for (int i = 0; i < length && !a.failed(); ++i) {
    // On writing, order maps age to slot: with order 2, 0, 1 the elements are taken from slots 2,
    // 0 and 1. On reading they go to slots 0, 1 and 2.
    ValueElement& e = a.writing() ? list.slots[list.order[i]] : list.slots[i];
    a.field(e.time);
    a.fields(e.values, "the size of a stored solution");
  }
  if (a.reading() && !a.failed()) {
    // The elements now lie newest first from slot 0, so the identity order describes them. The
    // loop covers unused slots too, which keeps order a full permutation. A list being written
    // must keep its order.
    for (size_t i = 0; i < list.order.size(); ++i) list.order[i] = static_cast<int>(i);
  }
}

// Carries the starting values and earlier solutions along with the flags, because an iterative
// solver started from other values may end in a slightly different result.
void describeNonlinearSystem(StateArchive& a, NonlinearSystemData& sys) {
  a.size(static_cast<uint64_t>(sys.size), "the size of a nonlinear system");
  a.fields(sys.iterValues, "the iteration values of a nonlinear system");
  a.fields(sys.iterValuesOld, "the previous iteration values of a nonlinear system");
  a.fields(sys.iterValuesExtrapolated, "the extrapolated iteration values of a nonlinear system");
  a.fields(sys.iterValuesCaller, "the caller's iteration values of a nonlinear system");
  a.fields(sys.residuals, "the residuals of a nonlinear system");
  a.field(sys.solved);
  a.field(sys.followHomotopyPath);
  a.field(sys.lastSolvedTime);
  describeValueList(a, sys.valueList);
  SolvedPoints& points = sys.solvedPoints;
  a.fields(points.keys, "the keys of the solved points of a nonlinear system");
  a.fields(points.solutions, "the solutions of the solved points of a nonlinear system");
  a.fields(points.generations, "the generations of the solved points of a nonlinear system");
  // The bound keeps a restored value usable as an index into the solved points' slots.
  a.bounded(points.next, 0, SolvedPoints::kSlots - 1, "the next slot of the solved points");
  for (EquationMemo& memo : sys.equationMemo) {
    // Key and value are arrays of fixed length, so their size comes from the type and no count
    // needs checking.
    a.fields(memo.key, std::size(memo.key));
    a.fields(memo.value, std::size(memo.value));
    a.field(memo.valid);
  }
  // The hybrid solver keeps its scaling choice from one solve to the next.
  HomotopyData* solver = homotopyRecord(sys);
  // The record may be absent at either level, either no solver data or solver data without a
  // hybrid part; both count as none.
  HybridSolverData* hybrid = solver != nullptr ? solver->hybridData.get() : nullptr;
  // Presence is recorded as a count of 1 or 0, so the fields below are described only when both
  // sides agree that the record exists.
  a.size(hybrid != nullptr ? 1 : 0, "the hybrid solver record of a nonlinear system");
  if (hybrid != nullptr) {
    a.bounded(hybrid->scaleX, 0, 1, "the hybrid solver's scaling switch");
    a.field(hybrid->factor);
    a.bounded(hybrid->mode, 1, 2, "the hybrid solver's scaling mode");
  }
}

void describeSimulationInfo(StateArchive& a, SimulationInfo* s) {
  a.field(s->startTime);
  a.field(s->stopTime);
  a.field(s->stepSize);
  a.field(s->tolerance);
  a.field(s->tolZC);
  // The contexts are restricted to values below CONTEXT_MAX, so a restored state cannot hold one
  // outside the known range.
  a.bounded(s->currentContext, 0, CONTEXT_MAX - 1, "the evaluation context");
  a.bounded(s->previousContext, 0, CONTEXT_MAX - 1, "the previous evaluation context");
  a.field(s->jacobianColumnCounter);
  a.field(s->lambda);
  a.field(s->initializing);
  a.field(s->discreteEvaluation);
  a.field(s->iterationRequested);
  a.field(s->continuousSolve);
  a.field(s->suppressDivisionErrors);
  // Four systems allow indices 0 to 3. With none, the maximum turns -1 into 0, so the range stays
  // valid and admits only 0.
  const int lastSystem = std::max(static_cast<int>(s->nonlinearSystemData.size()) - 1, 0);
  a.bounded(s->currentNonlinearSystemIndex, 0, lastSystem, "the index of the current nonlinear system");
  a.field(s->nextSampleEvent);
  // The due times and their flags belong together: eventUpdate marks a sample by its due time and
  // advances it afterwards, so a restored instance must continue with the same schedule.
  a.fields(s->nextSampleTimes, "the number of samples");
  a.fields(s->samples, "the number of sample flags");
  // The count is compared before the loop, because the loop describes as many clocks as this
  // instance has.
  a.size(s->clocksData.size(), "the number of clocks");
  for (ClockData& clock : s->clocksData) {
    a.field(clock.interval);
    a.field(clock.timepoint);
    a.field(clock.count);
  }
  a.fields(s->zeroCrossings, "the number of event indicator values");
  a.fields(s->zeroCrossingsPre, "the number of previous event indicator values");
  a.fields(s->zeroCrossingsBackup, "the number of saved event indicator values");
  // The previous and stored relations go along with the current ones. eventUpdate sets them at the
  // end of an event, and the side a relation keeps until the next event depends on them.
  a.fields(s->relations, "the number of relation values");
  a.fields(s->relationsPre, "the number of previous relation values");
  a.fields(s->storedRelations, "the number of stored relations");
  a.fields(s->mathEventsValuePre, "the number of event operator values");
  a.field(s->timeValueOld);
  a.fields(s->realVarsOld, "the number of old real values");
  a.fields(s->integerVarsOld, "the number of old integer values");
  a.fields(s->booleanVarsOld, "the number of old boolean values");
  a.fields(s->realVarsPre, "the number of previous real values");
  a.fields(s->integerVarsPre, "the number of previous integer values");
  a.fields(s->booleanVarsPre, "the number of previous boolean values");
  a.fields(s->realParameter, "the number of real parameter values");
  a.fields(s->integerParameter, "the number of integer parameter values");
  a.fields(s->booleanParameter, "the number of boolean parameter values");
  a.fields(s->inputVars, "the number of inputs");
  a.fields(s->outputVars, "the number of outputs");
  // The generation counter goes with the generations kept in each system's solved points, so the
  // two still match after a restore.
  a.field(s->solutionGeneration);
  for (NonlinearSystemData& sys : s->nonlinearSystemData) describeNonlinearSystem(a, sys);
}

}  // namespace

// Writing and reading both walk this one sequence, so the order of the calls is the layout of the
// bytes; moving or inserting a field changes it for both.
void describeRuntimeState(StateArchive& a, RuntimeData* data, ThreadData* threadData) {
  ModelData* m = data->modelData;
  SimulationInfo* s = data->simulationInfo;
  describeSizes(a, m, s);
  a.size(SIZERINGBUFFER, "the number of time points");
  // The time points are filled in place through their pointers, in the order the array currently
  // has.
  for (TimePoint* point : data->timePoints) describeTimePoint(a, *point, m);
  describeStartValues(a, m);
  describeSimulationInfo(a, s);
  // The error stage lives in the thread data, not in the simulation info, so it is described
  // separately and limited to the range of its enumeration.
  a.bounded(threadData->errorStage, ERROR_UNKNOWN, ERROR_OPTIMIZE, "the error stage");
}
