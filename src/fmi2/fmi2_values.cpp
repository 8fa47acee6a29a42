// FMI 2.0 value access by value reference: the getters and setters of the four types, with their
// checks and traces, on the instance core's accessors (runtime/instance_values.h).
#include "fmi2/call_sequence.h"
#include "fmi2/fmi2_front.h"
#include "runtime/fmi_logging.h"
#include "runtime/instance_values.h"

namespace {

// fmi2SetReal checks its references against an end three past the last alias; the references in
// between pass the check but have no storage, and the store refuses them.
constexpr unsigned kSetRealExtraReferences = 3;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Setters evaluate this as an argument, before setValues has checked the instance, so it must cope
// with a null c and with missing runtime data. Both give an end of 0.
unsigned referenceEnd(const FmuInstance* c, ValueType type) {
  return c != nullptr && c->runtimeData != nullptr ? valueReferenceEnd(c, type) : 0;
}

// The shared path of the real, integer and boolean getters: the caller supplies the accessor and
// the trace for its type, and readValues applies them to the references.
template <class Value, class Read, class Trace>
fmi2Status getValues(FmuInstance* c, FmiCall call, const fmi2ValueReference vr[], size_t nvr, Value value[],
                     ValueType type, Read read, Trace trace) {
  const char* name = ruleOf(call).name;
  if (invalidState(c, call)) return fmi2Error;
  // The end is taken once per call, after the sequence check, and the lambda below carries it
  // along, so readValues can test a reference without knowing the value type.
  const unsigned end = referenceEnd(c, type);
  const auto outOfRange = [c, name, end](fmi2ValueReference r) { return vrOutOfRange(c, name, r, end); };
  // An empty call goes to readValues before the pointer checks, so vr and value may be null when
  // nvr is 0.
  if (nvr == 0) return toFmi2(readValues(c, name, vr, 0, value, outOfRange, read, trace));
  if (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value)) return fmi2Error;
  return toFmi2(readValues(c, name, vr, nvr, value, outOfRange, read, trace));
}

// The shared path of the four setters. The caller passes the end instead of a ValueType because
// fmi2SetReal uses a wider one and fmi2SetString a fixed 0. The refuse function is a second test
// next to the range check, handed to writeValues together with the write itself.
template <class Value, class Refuse, class Write, class Trace>
fmi2Status setValues(FmuInstance* c, FmiCall call, const fmi2ValueReference vr[], size_t nvr, const Value value[],
                     unsigned end, Refuse refuse, Write write, Trace trace) {
  const char* name = ruleOf(call).name;
  if (invalidState(c, call)) return fmi2Error;
  // Null arrays are refused only for a non-empty call. This must precede writeValues, which is
  // given both arrays.
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  // nvr is a size_t while %d expects an int, so the cast is needed for the argument to match the
  // format.
  FMI_TRACE(c, "%s: nvr = %d", name, static_cast<int>(nvr));
  const auto outOfRange = [c, name, end](fmi2ValueReference r) { return vrOutOfRange(c, name, r, end); };
  return toFmi2(writeValues(c, name, vr, nvr, value, outOfRange, refuse, write, trace));
}

}  // namespace

// ---- Getters ----

FMI2_EXPORT fmi2Status fmi2GetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Real value[]) {
  FmuInstance* c = asInstance(component);
  // The trace shows 16 significant digits: 0.1 appears as 0.1, where 17 digits would give
  // 0.10000000000000001. Two neighbouring doubles can therefore look alike in the log.
  return getValues(c, FmiCall::GetReal, vr, nvr, value, ValueType::Real, getReal,
                   [c](fmi2ValueReference r, fmi2Real v) { FMI_TRACE(c, "fmi2GetReal: #r%u# = %.16g", r, v); });
}

FMI2_EXPORT fmi2Status fmi2GetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Integer value[]) {
  FmuInstance* c = asInstance(component);
  return getValues(c, FmiCall::GetInteger, vr, nvr, value, ValueType::Integer, getInteger,
                   [c](fmi2ValueReference r, fmi2Integer v) { FMI_TRACE(c, "fmi2GetInteger: #i%u# = %d", r, v); });
}

FMI2_EXPORT fmi2Status fmi2GetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Boolean value[]) {
  FmuInstance* c = asInstance(component);
  return getValues(c, FmiCall::GetBoolean, vr, nvr, value, ValueType::Boolean, getBoolean,
                   [c](fmi2ValueReference r, fmi2Boolean v) {
                     // The importer's boolean is an integer, so it is compared with 0 first: a
                     // value of 2 is traced as "true".
                     FMI_TRACE(c, "fmi2GetBoolean: #b%u# = %s", r, boolText(v != 0));
                   });
}

FMI2_EXPORT fmi2Status fmi2GetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String value[]) {
  FmuInstance* c = asInstance(component);
  const char* name = ruleOf(FmiCall::GetString).name;
  if (invalidState(c, FmiCall::GetString)) return fmi2Error;
  if (nvr > 0 && (nullPointer(c, name, "vr[]", vr) || nullPointer(c, name, "value[]", value))) return fmi2Error;
  return fmi2OK;
}

// ---- Setters ----

FMI2_EXPORT fmi2Status fmi2SetReal(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]) {
  FmuInstance* c = asInstance(component);
  // The instance is tested here because the end is computed before setValues makes its checks.
  // With a valueReferenceEnd of 10 the end becomes 13, so references 10 to 12 get past the range
  // check and are left to the store.
  const unsigned end = c != nullptr && c->runtimeData != nullptr
                           ? valueReferenceEnd(c, ValueType::Real) + kSetRealExtraReferences
                           : 0;
  return setValues(c, FmiCall::SetReal, vr, nvr, value, end, refusesRealSet, setReal,
                   [c](fmi2ValueReference r, fmi2Real v) {
                     // The setter traces print the reference as a signed int, while the getters
                     // use %u. A reference of 4294967295 shows as -1 here, so log lines for very
                     // large references differ between the two.
                     FMI_TRACE(c, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(r), v);
                   });
}

FMI2_EXPORT fmi2Status fmi2SetInteger(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]) {
  FmuInstance* c = asInstance(component);
  // referenceEnd runs before setValues is entered, and so before the call sequence is checked; its
  // own null tests make that order possible.
  return setValues(c, FmiCall::SetInteger, vr, nvr, value, referenceEnd(c, ValueType::Integer), refusesIntegerSet,
                   setInteger, [c](fmi2ValueReference r, fmi2Integer v) {
                     FMI_TRACE(c, "fmi2SetInteger: #i%d# = %d", static_cast<int>(r), v);
                   });
}

FMI2_EXPORT fmi2Status fmi2SetBoolean(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean value[]) {
  FmuInstance* c = asInstance(component);
  return setValues(c, FmiCall::SetBoolean, vr, nvr, value, referenceEnd(c, ValueType::Boolean), refusesBooleanSet,
                   setBoolean, [c](fmi2ValueReference r, fmi2Boolean v) {
                     FMI_TRACE(c, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(r), boolText(v != 0));
                   });
}

FMI2_EXPORT fmi2Status fmi2SetString(fmi2Component component, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String value[]) {
  FmuInstance* c = asInstance(component);
  // Strings get a fixed end of 0 and need no look at the instance, so no null test is required
  // before setValues.
  return setValues(c, FmiCall::SetString, vr, nvr, value, 0u, refusesStringSet, setString,
                   [c](fmi2ValueReference r, fmi2String v) {
                     // An element of value[] may be null even though the array is not, and %s must
                     // not be given a null pointer, hence textOrNull.
                     FMI_TRACE(c, "fmi2SetString: #s%d# = '%s'", static_cast<int>(r), textOrNull(v));
                   });
}
