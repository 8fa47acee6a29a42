// FMI 3.0 value access: Float64 (the reals, time and the event indicators), Int32 and Boolean
// through the instance core's accessors (runtime/instance_values.h); the types the unit has no
// variables of, binaries and clocks refused with a message; and the dependency queries it does not
// offer.
#include <vector>

#include "fmi3/fmi3_call_sequence.h"
#include "fmi3/fmi3_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/instance_values.h"
#include "runtime/model_exchange.h"

namespace {

// Both results are string literals, so the pointer can be handed to a log call and never needs
// freeing.
const char* boolText(bool value) { return value ? "true" : "false"; }

// In Instantiated the getters give the start values: nothing is evaluated before initialization.
bool evaluates(const FmuInstance* c) { return c->state != stateInstantiated; }

// The checks of every getter and setter: call sequence, one value per reference (the unit's
// variables are scalars), the arrays.
bool valueCallRefused(FmuInstance* c, Fmi3Call call, const char* name, const fmi3ValueReference* vr, size_t nvr,
                      const void* values, size_t nValues) {
  // The checks run in this order and stop at the first refusal. The call sequence comes first, so
  // a call made in the wrong state is refused for that reason whatever its arguments are.
  if (invalidState(c, call, name)) return true;
  // The two counts have to agree because the arrays are walked together, values[i] belonging to
  // valueReferences[i]. This runs before the pointer check, so a call with no references but a
  // nonzero nValues is still refused.
  if (invalidNumber(c, name, "nValues", nValues, nvr)) return true;
  // Null arrays are accepted when there are no references, since nothing would be read from them
  // or written to them.
  return nvr > 0 && (nullPointer(c, name, "valueReferences[]", vr) || nullPointer(c, name, "values[]", values));
}

// ---- Float64: the real variables and parameters, time, the event indicators ----

enum class Float64Kind { Real, Time, EventIndicator, None };

// Sorts a reference into one of three disjoint groups. Reals start at 0 and use the core's own
// numbering, time is a single reference, and the event indicators fill a half-open range from
// their base: with three indicators, base to base + 2 match and base + 3 is None. The getter and
// the setter both rely on this one function, so they agree on what exists.
Float64Kind float64Kind(const FmuInstance* c, fmi3ValueReference vr) {
  if (vr < valueReferenceEnd(c, ValueType::Real)) return Float64Kind::Real;
  if (vr == kFmi3References.time) return Float64Kind::Time;
  if (vr >= kFmi3References.eventIndicatorBase && vr < kFmi3References.eventIndicatorBase + eventIndicatorCount(c))
    return Float64Kind::EventIndicator;
  return Float64Kind::None;
}

// Tells the getter whether the indicators have to be computed at all. The scan stops at the first
// one found, and an empty list gives false, so a call for reals or time alone doesn't pay for
// them.
bool listsEventIndicator(const FmuInstance* c, const fmi3ValueReference* vr, size_t nvr) {
  for (size_t i = 0; i < nvr; ++i)
    if (float64Kind(c, vr[i]) == Float64Kind::EventIndicator) return true;
  return false;
}

// ---- The Int32 and Boolean references: FMI 2.0's plus an offset ----

// The core's reference for `vr` of a block starting at `base`; `end` (one past the last) when none.
ValueReference blockReference(fmi3ValueReference vr, unsigned base, unsigned end) {
  // The comparison with base must come first: the subtraction is unsigned and would wrap for a
  // smaller reference. With base 100 and end 4, reference 102 gives 2, while 104 and 99 both give
  // 4, which means none. Testing the difference also avoids forming base + end, which could
  // overflow.
  return vr >= base && vr - base < end ? vr - base : end;
}

// A getter or setter of a type the unit has no variables of: nothing to do for no references,
// otherwise the first reference is none of the unit's.
fmi3Status noVariablesOfType(FmuInstance* c, Fmi3Call call, const char* name, const char* type,
                             const fmi3ValueReference* vr, size_t nvr, const void* values, size_t nValues) {
  // The common checks come first even though no reference can succeed, so a wrong state or a count
  // mismatch is reported as such and not as an illegal reference.
  if (valueCallRefused(c, call, name, vr, nvr, values, nValues)) return finish(c, fmiError);
  if (nvr == 0) return fmi3OK;
  // The instance goes into the error state before the message is logged. Reading vr[0] below is
  // allowed because nvr is above zero here and the array has passed the null check.
  c->state = stateError;
  FMI_LOG(c, category::logStatusError, fmiError, "%s: Illegal value reference %u: the unit has no %s variables.",
          name, vr[0], type);
  return finish(c, fmiError);
}

}  // namespace

// ---- Float64 ----

FMI3_EXPORT fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, fmi3Float64 values[], size_t nValues) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3GetFloat64";
  if (valueCallRefused(c, Fmi3Call::Get, name, valueReferences, nValueReferences, values, nValues))
    return finish(c, fmiError);
  // The event indicators, when asked for, are evaluated once for the whole call, on the
  // equations evaluated for it.
  std::vector<double> indicators;
  // This block must run before readValues, because the read callback only copies from the vector.
  // If no indicator is listed the vector stays empty and is never indexed.
  if (listsEventIndicator(c, valueReferences, nValueReferences)) {
    if (evaluates(c)) {
      // A failed evaluation ends the call here, before anything has been written to the caller's
      // values.
      if (const FmiStatus status = updateIfNeeded(c, name); status != fmiOK) return finish(c, status);
    }
    // Sized for all the indicators, not for those requested, because the callback indexes by
    // offset from the base. Asking for base + 2 alone still needs element 2.
    indicators.resize(eventIndicatorCount(c));
    if (const FmiStatus status = eventIndicatorValues(c, name, indicators.data()); status != fmiOK)
      return finish(c, status);
  }
  // True for a reference to be refused. The short circuit keeps invalidReference from being called
  // for a reference that exists.
  const auto outOfRange = [c, name](fmi3ValueReference vr) {
    return float64Kind(c, vr) == Float64Kind::None && invalidReference(c, name, vr);
  };
  // Holds the indicators by reference, so the vector has to be filled before readValues runs and
  // must outlive it; both hold as it is a local of this function. The result is false when the
  // value could not be read.
  const auto read = [&indicators](FmuInstance* c, fmi3ValueReference vr, fmi3Float64* value) {
    switch (float64Kind(c, vr)) {
      case Float64Kind::Real: return getReal(c, vr, value);
      case Float64Kind::Time: *value = instanceTime(c); return true;
      // The subtraction stays inside the vector: float64Kind has just placed vr between the base
      // and the base plus the count, and the vector was resized to that count.
      case Float64Kind::EventIndicator: *value = indicators[vr - kFmi3References.eventIndicatorBase]; return true;
      case Float64Kind::None: break;
    }
    // Reached only for kind None; the output is left unwritten and the read counts as failed.
    return false;
  };
  // Looked up once for the whole call, so that a long list of references doesn't repeat the
  // category lookup for each value.
  const bool trace = isCategoryLogged(c, category::logCalls);
  // The final argument is false in Instantiated, where the start values are to be returned without
  // evaluating the equations.
  return finish(c, readValues(c, name, valueReferences, nValueReferences, values, outOfRange, read,
                              [c, trace](fmi3ValueReference vr, fmi3Float64 v) {
                                FMI_TRACE_WHEN(trace, c, "fmi3GetFloat64: #%u# = %.16g", vr, v);
                              },
                              evaluates(c)));
}

// Only references of kind Real can be set. Time and the event indicators are known references too,
// so they get a message of their own instead of the one for an unknown reference.
FMI3_EXPORT fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, const fmi3Float64 values[], size_t nValues) {
  FmuInstance* c = asInstance(instance);
  const char* name = "fmi3SetFloat64";
  if (valueCallRefused(c, Fmi3Call::Set, name, valueReferences, nValueReferences, values, nValues))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s: nValueReferences = %d", name, static_cast<int>(nValueReferences));
  // Three outcomes: a real passes on to the later check, an unknown reference goes to
  // invalidReference, and time or an event indicator is refused here.
  const auto outOfRange = [c, name](fmi3ValueReference vr) {
    const Float64Kind kind = float64Kind(c, vr);
    // Passing here only means that the reference exists. Whether this particular variable may be
    // set is left to refusesRealSet.
    if (kind == Float64Kind::Real) return false;
    if (kind == Float64Kind::None) return invalidReference(c, name, vr);
    // Time or an event indicator puts the instance in the error state, just as an unsupported type
    // does in noVariablesOfType.
    c->state = stateError;
    FMI_LOG(c, category::logStatusError, fmiError, "%s: Variable %u is %s; it cannot be set.", name, vr,
            kind == Float64Kind::Time ? "the independent variable time" : "an event indicator");
    return true;
  };
  // refusesRealSet and setReal are passed as they are, with no wrapper, because Float64 references
  // of kind Real equal the core's references. The Int32 and Boolean setters have to subtract an
  // offset first.
  return finish(c, writeValues(c, name, valueReferences, nValueReferences, values, outOfRange, refusesRealSet,
                               setReal, [c](fmi3ValueReference vr, fmi3Float64 v) {
                                 FMI_TRACE(c, "fmi3SetFloat64: #%u# = %.16g", vr, v);
                               }));
}

// ---- Int32 and Boolean ----

namespace {

// A type whose FMI 3.0 references are the core's plus an offset, with the core's accessors.
struct OffsetBlock {
  // Selects which of the core's reference ranges gives the size of the block.
  ValueType type;
  // First FMI 3.0 reference of the block; it stands for the core's reference 0.
  unsigned base;
  // The three functions take the core's reference, so callers must pass the result of
  // blockReference and not the raw FMI 3.0 reference. Values travel as int for both types.
  bool (*get)(FmuInstance*, ValueReference, int*);
  bool (*set)(FmuInstance*, ValueReference, int);
  // Asked before a write; it receives the name of the FMI function along with the reference.
  bool (*refuse)(FmuInstance*, const char*, ValueReference);
};

// The base and the accessors must belong to the same type as the ValueType, since the range check
// uses one and the access uses the others.
OffsetBlock int32Block() {
  return {ValueType::Integer, kFmi3References.integerBase, getInteger, setInteger, refusesIntegerSet};
}
OffsetBlock booleanBlock() {
  return {ValueType::Boolean, kFmi3References.booleanBase, getBoolean, setBoolean, refusesBooleanSet};
}

// Shared body of the Int32 and Boolean getters: Value is the FMI type and the block supplies the
// range and the accessors. The lambdas keep references to the block, which may be a temporary of
// the caller, because it lives until this call has returned.
template <class Value, class Trace>
fmi3Status getOffsetValues(fmi3Instance instance, const char* name, const OffsetBlock& block,
                           const fmi3ValueReference valueReferences[], size_t nValueReferences, Value values[],
                           size_t nValues, Trace trace) {
  FmuInstance* c = asInstance(instance);
  if (valueCallRefused(c, Fmi3Call::Get, name, valueReferences, nValueReferences, values, nValues))
    return finish(c, fmiError);
  // Serves both as the size of the block and as the "no such reference" result of blockReference,
  // which is why the test below compares against it.
  const unsigned end = valueReferenceEnd(c, block.type);
  const auto outOfRange = [c, name, &block, end](fmi3ValueReference vr) {
    return blockReference(vr, block.base, end) == end && invalidReference(c, name, vr);
  };
  const auto read = [&block, end](FmuInstance* c, fmi3ValueReference vr, Value* value) {
    // The core writes an int, while Value may be a one-byte Boolean, so the caller's element can't
    // be handed to it directly.
    int v = 0;
    // On failure the caller's element keeps its old value.
    if (!block.get(c, blockReference(vr, block.base, end), &v)) return false;
    *value = static_cast<Value>(v);
    return true;
  };
  // Adapts the three-argument trace function to the two arguments that readValues supplies.
  const auto traced = [c, trace](fmi3ValueReference vr, Value v) { trace(c, vr, v); };
  return finish(c, readValues(c, name, valueReferences, nValueReferences, values, outOfRange, read, traced,
                              evaluates(c)));
}

// Mirror of getOffsetValues for writing: the same checks and the same shift of the reference, with
// the block's refusal test added between the range check and the write.
template <class Value, class Trace>
fmi3Status setOffsetValues(fmi3Instance instance, const char* name, const OffsetBlock& block,
                           const fmi3ValueReference valueReferences[], size_t nValueReferences, const Value values[],
                           size_t nValues, Trace trace) {
  FmuInstance* c = asInstance(instance);
  if (valueCallRefused(c, Fmi3Call::Set, name, valueReferences, nValueReferences, values, nValues))
    return finish(c, fmiError);
  FMI_TRACE(c, "%s: nValueReferences = %d", name, static_cast<int>(nValueReferences));
  const unsigned end = valueReferenceEnd(c, block.type);
  // Unknown references must be caught here: for them blockReference returns end, which is one past
  // the last reference the core's functions accept.
  const auto outOfRange = [c, name, &block, end](fmi3ValueReference vr) {
    return blockReference(vr, block.base, end) == end && invalidReference(c, name, vr);
  };
  // Shifts the reference before asking the core, as the core knows nothing of the FMI 3.0 offsets.
  const auto refuse = [&block, end](FmuInstance* c, const char* functionName, fmi3ValueReference vr) {
    return block.refuse(c, functionName, blockReference(vr, block.base, end));
  };
  // A Boolean becomes 1 or 0 on its way to the core, an Int32 keeps its value.
  const auto write = [&block, end](FmuInstance* c, fmi3ValueReference vr, Value value) {
    return block.set(c, blockReference(vr, block.base, end), static_cast<int>(value));
  };
  const auto traced = [c, trace](fmi3ValueReference vr, Value v) { trace(c, vr, v); };
  return finish(c, writeValues(c, name, valueReferences, nValueReferences, values, outOfRange, refuse, write, traced));
}

// Logs the FMI 3.0 reference as the caller gave it, not the shifted one. The cast matches the
// argument to %d.
void traceInt32(const char* name, FmuInstance* c, fmi3ValueReference vr, fmi3Int32 v) {
  FMI_TRACE(c, "%s: #%u# = %d", name, vr, static_cast<int>(v));
}
void traceBoolean(const char* name, FmuInstance* c, fmi3ValueReference vr, fmi3Boolean v) {
  FMI_TRACE(c, "%s: #%u# = %s", name, vr, boolText(v));
}

}  // namespace

FMI3_EXPORT fmi3Status fmi3GetInt32(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Int32 values[], size_t nValues) {
  // The lambda captures nothing, so the function name is written out again inside it.
  return getOffsetValues(instance, "fmi3GetInt32", int32Block(), valueReferences, nValueReferences, values, nValues,
                         [](FmuInstance* c, fmi3ValueReference vr, fmi3Int32 v) { traceInt32("fmi3GetInt32", c, vr, v); });
}

FMI3_EXPORT fmi3Status fmi3SetInt32(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Int32 values[], size_t nValues) {
  return setOffsetValues(instance, "fmi3SetInt32", int32Block(), valueReferences, nValueReferences, values, nValues,
                         [](FmuInstance* c, fmi3ValueReference vr, fmi3Int32 v) { traceInt32("fmi3SetInt32", c, vr, v); });
}

FMI3_EXPORT fmi3Status fmi3GetBoolean(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, fmi3Boolean values[], size_t nValues) {
  // The core's int is turned into fmi3Boolean inside getOffsetValues, so any nonzero value reads
  // as true.
  return getOffsetValues(instance, "fmi3GetBoolean", booleanBlock(), valueReferences, nValueReferences, values,
                         nValues, [](FmuInstance* c, fmi3ValueReference vr, fmi3Boolean v) {
                           traceBoolean("fmi3GetBoolean", c, vr, v);
                         });
}

FMI3_EXPORT fmi3Status fmi3SetBoolean(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, const fmi3Boolean values[], size_t nValues) {
  return setOffsetValues(instance, "fmi3SetBoolean", booleanBlock(), valueReferences, nValueReferences, values,
                         nValues, [](FmuInstance* c, fmi3ValueReference vr, fmi3Boolean v) {
                           traceBoolean("fmi3SetBoolean", c, vr, v);
                         });
}

// ---- Types the unit has no variables of ----

#define FMI3_NO_VARIABLES_OF_TYPE(Type, CType)                                                                   \
  FMI3_EXPORT fmi3Status fmi3Get##Type(fmi3Instance instance, const fmi3ValueReference valueReferences[],      \
                                       size_t nValueReferences, CType values[], size_t nValues) {               \
    return noVariablesOfType(asInstance(instance), Fmi3Call::Get, "fmi3Get" #Type, #Type, valueReferences,     \
                             nValueReferences, values, nValues);                                               \
  }                                                                                                             \
  FMI3_EXPORT fmi3Status fmi3Set##Type(fmi3Instance instance, const fmi3ValueReference valueReferences[],      \
                                       size_t nValueReferences, const CType values[], size_t nValues) {         \
    return noVariablesOfType(asInstance(instance), Fmi3Call::Set, "fmi3Set" #Type, #Type, valueReferences,     \
                             nValueReferences, values, nValues);                                               \
  }

// Each line defines a getter and a setter. The type name is pasted into the function names and
// also into the message: for Int8, reading reference 7 logs "fmi3GetInt8: Illegal value reference
// 7: the unit has no Int8 variables." A type that gains variables must leave this list, or its
// functions would be defined twice.
FMI3_NO_VARIABLES_OF_TYPE(Float32, fmi3Float32)
FMI3_NO_VARIABLES_OF_TYPE(Int8, fmi3Int8)
FMI3_NO_VARIABLES_OF_TYPE(UInt8, fmi3UInt8)
FMI3_NO_VARIABLES_OF_TYPE(Int16, fmi3Int16)
FMI3_NO_VARIABLES_OF_TYPE(UInt16, fmi3UInt16)
FMI3_NO_VARIABLES_OF_TYPE(UInt32, fmi3UInt32)
FMI3_NO_VARIABLES_OF_TYPE(Int64, fmi3Int64)
FMI3_NO_VARIABLES_OF_TYPE(UInt64, fmi3UInt64)
FMI3_NO_VARIABLES_OF_TYPE(String, fmi3String)
#undef FMI3_NO_VARIABLES_OF_TYPE

FMI3_EXPORT fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, size_t valueSizes[], fmi3Binary values[],
                                     size_t nValues) {
  // valueSizes is neither checked nor written, since the call ends with an empty list or with a
  // refusal.
  return noVariablesOfType(asInstance(instance), Fmi3Call::Get, "fmi3GetBinary", "Binary", valueReferences,
                           nValueReferences, values, nValues);
}

FMI3_EXPORT fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, const size_t valueSizes[], const fmi3Binary values[],
                                     size_t nValues) {
  // As in the getter, valueSizes and the binaries themselves are never looked at.
  return noVariablesOfType(asInstance(instance), Fmi3Call::Set, "fmi3SetBinary", "Binary", valueReferences,
                           nValueReferences, values, nValues);
}

FMI3_EXPORT fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Clock values[]) {
  // Unlike the types above, clocks go through notOffered, which isn't given the reference count,
  // so an empty list gets no special treatment here.
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3GetClock", "The unit has no clocks.");
}

FMI3_EXPORT fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Clock values[]) {
  // Shares the call-sequence entry Clocks with fmi3GetClock, so one rule governs both.
  return notOffered(asInstance(instance), Fmi3Call::Clocks, "fmi3SetClock", "The unit has no clocks.");
}

// ---- Dependencies at run time: the model description lists them ----

FMI3_EXPORT fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference valueReference,
                                                           size_t* nDependencies) {
  // nDependencies is not written, so the caller must go by the status and not read the count.
  return notOffered(asInstance(instance), Fmi3Call::GetNumberOfVariableDependencies,
                    "fmi3GetNumberOfVariableDependencies",
                    "The unit provides no per-element dependencies; modelDescription.xml lists the dependencies.");
}

FMI3_EXPORT fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference dependent,
                                                   size_t elementIndicesOfDependent[],
                                                   fmi3ValueReference independents[],
                                                   size_t elementIndicesOfIndependents[],
                                                   fmi3DependencyKind dependencyKinds[], size_t nDependencies) {
  // None of the output arrays is touched.
  return notOffered(asInstance(instance), Fmi3Call::GetVariableDependencies, "fmi3GetVariableDependencies",
                    "The unit provides no per-element dependencies; modelDescription.xml lists the dependencies.");
}
