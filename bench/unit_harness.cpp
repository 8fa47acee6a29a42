/*
 * Gives the benchmarks initialised unit instances, a repeatable sequence of evaluation points and
 * a check of the baseline kernel against the unit. Both instance classes walk the FMI call
 * sequence in their constructors and keep the first failure as text, so evaluations belong after a
 * successful construction. kernelContext() copies parameters, relations and start values out of an
 * instance, and verifyKernel() hands that copy to two kernels and compares them with the unit
 * point by point.
 */
#include "unit_harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fmi2/fmi2_front.h"
#include "fmi3/fmi3_functions.h"
#include "model/zarnivo_model.h"
#include "base/runtime_data.h"

namespace zarnivo::bench {
namespace {

constexpr double kPi = 3.141592653589793;

// Drops fmi2OK messages and prints the rest to stderr. The message is a printf format, so the
// variadic arguments must match it.
void logger(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status, fmi2String category,
            fmi2String message, ...) {
  if (status < fmi2Warning) return;
  std::fprintf(stderr, "[%s] %s: ", instanceName != nullptr ? instanceName : "?",
               category != nullptr ? category : "?");
  va_list args;
  va_start(args, message);
  std::vfprintf(stderr, message, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Has static storage because fmi2Instantiate receives its address, and FMI 2.0 lets a component
// use the callbacks until it is freed.
const fmi2CallbackFunctions kCallbacks{logger, std::calloc, std::free, nullptr, nullptr};

// Value references of the variable table.
namespace vr {
constexpr fmi2ValueReference R_R_actual = 9, diode_s = 17, diode1_n_v = 21, diode1_s = 22, vAK = 28,
                             T_start = 40, L_L = 41;
constexpr fmi2ValueReference V_amplitude = 51, V_f = 52, V_offset = 53, V_phase = 54, V_startTime = 55;
constexpr fmi2ValueReference diode_Goff = 71, diode_Ron = 72, diode_Vknee = 75;
constexpr fmi2ValueReference diode1_Goff = 76, diode1_Ron = 77, diode1_Vknee = 80;
constexpr fmi2ValueReference thyristor = 82, thyristor1 = 100;  // IGT; the others follow
constexpr fmi2ValueReference trap_T_falling = 122, trap_T_rising = 123, trap_T_width = 124,
                             trap_amplitude = 125, trap_falling = 126, trap_offset = 127, trap_rising = 129,
                             trap_startTime = 130;
constexpr fmi2ValueReference count = 0, signal_nperiod = 2;  // integers
}  // namespace vr

// The status is not passed on; value starts as NaN, so a read that stores nothing shows up as NaN
// and not as a plausible number.
double real(fmi2Component c, fmi2ValueReference ref) {
  double value = NAN;
  fmi2GetReal(c, &ref, 1, &value);
  return value;
}

// Reads one thyristor's block by offset from its IGT reference, so both thyristors must keep the
// same layout. With igt = 82, Nbv comes from 85 and Vt from 98; with igt = 100, from 103 and 116.
// The names in parentheses below are skipped but still take up an offset.
ThyristorParameters thyristorParameters(fmi2Component c, fmi2ValueReference igt) {
  // IGT, IH, (ITM), Nbv, Roff, Ron, (T), TOFF, TON, (T_heatPort), VDRM, VGT, VRRM, (VTM), Voff, Von, Vt
  ThyristorParameters p{};
  p.IGT = real(c, igt);
  p.IH = real(c, igt + 1);
  p.Nbv = real(c, igt + 3);
  p.Roff = real(c, igt + 4);
  p.Ron = real(c, igt + 5);
  p.TOFF = real(c, igt + 7);
  p.TON = real(c, igt + 8);
  p.VDRM = real(c, igt + 10);
  p.VGT = real(c, igt + 11);
  p.VRRM = real(c, igt + 12);
  p.Voff = real(c, igt + 14);
  p.Von = real(c, igt + 15);
  p.Vt = real(c, igt + 16);
  return p;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Depends on k alone, so separate runs and instances see identical inputs. The control voltages
// move between 4 and 8 with a 2 us period, a quarter period apart: at k = 500 the time is 5e-7 s,
// states[1] is 8 and states[2] is 6.
PathPoint pathPoint(std::int64_t k) {
  PathPoint p{};
  p.time = static_cast<double>(k) * 1e-9;
  p.states[0] = 3.0 * std::sin(2.0 * kPi * 1e4 * p.time);
  p.states[1] = 6.0 + 2.0 * std::sin(2.0 * kPi * p.time / 2e-6);
  p.states[2] = 6.0 + 2.0 * std::cos(2.0 * kPi * p.time / 2e-6);
  return p;
}

// The environment variable takes precedence over the built-in directory. If it is set but empty or
// names no directory, the result is empty, with no fallback to the built-in one.
std::string resourceLocation() {
  const char* fromEnvironment = std::getenv("ZARNIVO_RESOURCES_DIR");
  std::string dir = fromEnvironment != nullptr ? fromEnvironment : ZARNIVO_BENCH_RESOURCES_DIR;
  if (dir.empty() || !isDirectory(dir)) return {};
  return "file://" + dir;
}

// The location is resolved on the first call and kept, so later changes to the environment have no
// effect here. An empty location is passed as a null pointer.
fmi2Component instantiate(fmi2Type type, const char* name) {
  static const std::string location = resourceLocation();
  return fmi2Instantiate(name, type, ZARNIVO_GUID, location.empty() ? nullptr : location.c_str(), &kCallbacks,
                         fmi2False, fmi2False);
}

Instance::Instance(fmi2Type type, const char* name) {
  component_ = instantiate(type, name);
  if (component_ == nullptr) {
    error_ = "fmi2Instantiate failed";
    return;
  }
  // Warnings pass. Only the first failure is recorded, and the result tells the constructor
  // whether to go on.
  auto check = [this](fmi2Status status, const char* call) {
    if (status > fmi2Warning && error_.empty()) error_ = std::string(call) + " failed";
    return error_.empty();
  };
  if (!check(fmi2SetupExperiment(component_, fmi2False, 0.0, 0.0, fmi2False, 0.0), "fmi2SetupExperiment")) return;
  if (!check(fmi2EnterInitializationMode(component_), "fmi2EnterInitializationMode")) return;
  if (!check(fmi2ExitInitializationMode(component_), "fmi2ExitInitializationMode")) return;
  // The event iteration and Continuous-Time Mode exist for model exchange only; other types are
  // ready after initialization.
  if (type != fmi2ModelExchange) return;
  fmi2EventInfo info{};
  // Set to true so that the first round runs; afterwards the unit decides whether another is
  // needed. The limit of 100 keeps an iteration that never settles from hanging the benchmark.
  info.newDiscreteStatesNeeded = fmi2True;
  for (int i = 0; i < 100 && info.newDiscreteStatesNeeded; ++i)
    if (!check(fmi2NewDiscreteStates(component_, &info), "fmi2NewDiscreteStates")) return;
  check(fmi2EnterContinuousTimeMode(component_), "fmi2EnterContinuousTimeMode");
}

// Also frees a component whose initialization failed part way; only a failed instantiation leaves
// nothing to free.
Instance::~Instance() {
  if (component_ != nullptr) fmi2FreeInstance(component_);
}

// Time and states go in before the derivatives are read, since these are evaluated for the values
// last set. A status above fmi2Warning stops the sequence and is returned.
fmi2Status Instance::derivativesAt(const PathPoint& p, double derivatives[3]) {
  fmi2Status status = fmi2SetTime(component_, p.time);
  if (status > fmi2Warning) return status;
  status = fmi2SetContinuousStates(component_, p.states, 3);
  if (status > fmi2Warning) return status;
  return fmi2GetDerivatives(component_, derivatives, 3);
}

Instance3::Instance3() {
  const std::string location = resourceLocation();
  const std::string path = location.empty() ? std::string() : location.substr(std::string("file://").size()) + "/";
  instance_ = fmi3InstantiateModelExchange("bench", ZARNIVO_GUID, path.empty() ? nullptr : path.c_str(), fmi3False,
                                           fmi3False, nullptr, nullptr);
  if (instance_ == nullptr) {
    error_ = "fmi3InstantiateModelExchange failed";
    return;
  }
  auto check = [this](fmi3Status status, const char* call) {
    if (status > fmi3Warning && error_.empty()) error_ = std::string(call) + " failed";
    return error_.empty();
  };
  if (!check(fmi3EnterInitializationMode(instance_, fmi3False, 0.0, 0.0, fmi3False, 0.0),
             "fmi3EnterInitializationMode") ||
      !check(fmi3ExitInitializationMode(instance_), "fmi3ExitInitializationMode"))
    return;
  // Only again steers the loop; the other outputs are required by the call and not used.
  fmi3Boolean again = fmi3True, terminate, nominals, values, defined;
  fmi3Float64 next;
  for (int i = 0; i < 100 && again; ++i)
    if (!check(fmi3UpdateDiscreteStates(instance_, &again, &terminate, &nominals, &values, &defined, &next),
               "fmi3UpdateDiscreteStates"))
      return;
  check(fmi3EnterContinuousTimeMode(instance_), "fmi3EnterContinuousTimeMode");
}

Instance3::~Instance3() {
  if (instance_ != nullptr) fmi3FreeInstance(instance_);
}

fmi3Status Instance3::derivativesAt(const PathPoint& p, double derivatives[3]) {
  fmi3Status status = fmi3SetTime(instance_, p.time);
  if (status > fmi3Warning) return status;
  status = fmi3SetContinuousStates(instance_, p.states, 3);
  if (status > fmi3Warning) return status;
  return fmi3GetContinuousStateDerivatives(instance_, derivatives, 3);
}

// Reaches past the FMI interface into the runtime's records, where system 101 sits at index 1.
// Needs a component that was instantiated.
const NonlinearSystemData& Instance::system101() const {
  return asInstance(component_)->runtimeData->simulationInfo->nonlinearSystemData[1];
}

// Takes a snapshot: later changes to the instance do not reach the returned context, so call it
// once the instance is in the state the kernel should start from.
KernelContext Instance::kernelContext() const {
  fmi2Component c = component_;
  KernelContext k{};
  k.L_L = real(c, vr::L_L);
  k.R_R_actual = real(c, vr::R_R_actual);
  k.V_amplitude = real(c, vr::V_amplitude);
  k.V_f = real(c, vr::V_f);
  k.V_offset = real(c, vr::V_offset);
  k.V_phase = real(c, vr::V_phase);
  k.V_startTime = real(c, vr::V_startTime);
  k.diode = {real(c, vr::diode_Goff), real(c, vr::diode_Ron), real(c, vr::diode_Vknee)};
  k.diode1 = {real(c, vr::diode1_Goff), real(c, vr::diode1_Ron), real(c, vr::diode1_Vknee)};
  k.thyristor = thyristorParameters(c, vr::thyristor);
  k.thyristor1 = thyristorParameters(c, vr::thyristor1);
  k.trap_T_falling = real(c, vr::trap_T_falling);
  k.trap_T_rising = real(c, vr::trap_T_rising);
  k.trap_T_width = real(c, vr::trap_T_width);
  k.trap_amplitude = real(c, vr::trap_amplitude);
  k.trap_falling = real(c, vr::trap_falling);
  k.trap_offset = real(c, vr::trap_offset);
  k.trap_rising = real(c, vr::trap_rising);
  k.trap_startTime = real(c, vr::trap_startTime);
  fmi2Integer integers[2] = {0, 0};
  const fmi2ValueReference integerRefs[2] = {vr::count, vr::signal_nperiod};
  fmi2GetInteger(c, integerRefs, 2, integers);
  k.trap_count = integers[0];
  k.trap_nperiod = integers[1];
  k.trap_T_start = real(c, vr::T_start);
  const auto& relationsPre = asInstance(c)->runtimeData->simulationInfo->relationsPre;
  // Fills all of the kernel's relations: nonzero counts as true, and an index beyond the unit's
  // own vector gives false.
  for (std::size_t i = 0; i < k.relationsPre.size(); ++i)
    k.relationsPre[i] = i < relationsPre.size() && relationsPre[i] != 0;
  k.start = {real(c, vr::diode1_n_v), real(c, vr::vAK), real(c, vr::diode_s), real(c, vr::diode1_s)};
  return k;
}

// Reports the first disagreement it meets. All points are evaluated before unit and kernel are
// compared, because the tolerance depends on the largest derivatives of the whole path.
std::string verifyKernel(int points, double* largest) {
  if (largest != nullptr) *largest = 0;
  Instance unit(fmi2ModelExchange, "verify");
  if (!unit.ok()) return "unit: " + unit.error();
  BaselineKernel kernel(unit.kernelContext());
  BaselineKernel inlineLu(unit.kernelContext(), KernelLinearSolve::InlineLu);
  std::vector<double> fromUnit(3 * points), fromKernel(3 * points);
  for (int k = 0; k < points; ++k) {
    const PathPoint p = pathPoint(k);
    if (unit.derivativesAt(p, &fromUnit[3 * k]) > fmi2Warning)
      return "unit: evaluation failed at path point " + std::to_string(k);
    const KernelResult r = kernel.evaluate(p.time, p.states);
    if (!r.converged) return "kernel: Newton did not converge at path point " + std::to_string(k);
    // The two linear solves give the same step, so the kernels agree exactly.
    const KernelResult q = inlineLu.evaluate(p.time, p.states);
    if (!q.converged || q.iterations != r.iterations || q.derivatives != r.derivatives)
      return "kernel with the inline LU differs from the LAPACK kernel at path point " + std::to_string(k);
    std::copy(r.derivatives.begin(), r.derivatives.end(), &fromKernel[3 * k]);
  }
  // Relative difference per derivative; near a zero crossing the reference is a thousandth of the
  // derivative's largest magnitude on the path.
  double floor[3] = {0, 0, 0};
  // If a derivative peaks at 2000 on the path, its floor is 2, so a value near zero may differ by
  // 2e-9 and is not held to a fraction of its own tiny size.
  for (int k = 0; k < points; ++k)
    for (int j = 0; j < 3; ++j) floor[j] = std::max(floor[j], 1e-3 * std::fabs(fromUnit[3 * k + j]));
  for (int k = 0; k < points; ++k)
    for (int j = 0; j < 3; ++j) {
      const double a = fromUnit[3 * k + j], b = fromKernel[3 * k + j];
      const double scale = std::max({std::fabs(a), std::fabs(b), floor[j]});
      // Updated before the tolerance test, so largest includes the difference that fails. The
      // scale is zero only when both values and the floor are zero, and the division is then
      // skipped.
      if (largest != nullptr && scale > 0) *largest = std::max(*largest, std::fabs(a - b) / scale);
      // Written as a negated <= so that a NaN on either side counts as a disagreement; a plain >
      // would let it pass.
      if (!(std::fabs(a - b) <= 1e-9 * scale)) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "derivative %d differs at path point %d (t=%.9g): unit %.17g, kernel %.17g", j, k,
                      pathPoint(k).time, a, b);
        return text;
      }
    }
  return {};
}

}  // namespace zarnivo::bench
