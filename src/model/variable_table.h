// The Zarnivo variable table: index constants for every variable and parameter, typed accessors
// into the runtime arrays, and the declaration of the one constant table (variables.cpp) from which
// the table initializer, modelDescription.xml, the info file and the tests are all produced.
//
// Index names come from the dotted variable names: "." and other non-identifier characters become
// "_", der(x) becomes der_x, a leading "$" is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/runtime_data.h"

// ---------------------------------------------------------------------------------------------
// Identity and sizes

inline constexpr char kModelName[] = "Zarnivo";
inline constexpr char kModelIdentifier[] = "Zarnivo";
// The unit's GUID (38 characters, braces included).
inline constexpr char kZarnivoGuidText[] = "{7c1d4e2a-93b5-4f60-a8e2-5b0c9d3f61a7}";
static_assert(sizeof(kZarnivoGuidText) == 39, "GUID text must be 38 characters");

// The resource table: a boxed array of (package name, directory) pairs for "vexil://" URIs
// (model_setup.cpp).
extern void* const _KRC_LIT_RESOURCES;

inline constexpr int kNumStates = 3;
inline constexpr int kNumRealVars = 41;
inline constexpr int kNumDiscreteReal = 1;
inline constexpr int kNumRealParams = 93;
inline constexpr int kNumRealAliases = 42;
inline constexpr int kNumIntVars = 1;
inline constexpr int kNumIntParams = 2;
inline constexpr int kNumBoolVars = 3;
inline constexpr int kNumBoolParams = 6;
inline constexpr int kNumZeroCrossings = 15;
inline constexpr int kNumRelations = 16;
inline constexpr int kNumMathEvents = 1;
inline constexpr int kNumNonlinearSystems = 2;
inline constexpr int kNumJacobians = 7;
inline constexpr int kNumEquations = 217;  // equation numbers 0..216

// First value reference of each block (reals: variables, parameters, aliases; integers and
// booleans: variables, parameters).
inline constexpr unsigned kVrRealParamBase = kNumRealVars;                      // 41
inline constexpr unsigned kVrRealAliasBase = kNumRealVars + kNumRealParams;     // 134
inline constexpr unsigned kVrRealEnd = kVrRealAliasBase + kNumRealAliases;      // 176
inline constexpr unsigned kVrIntParamBase = kNumIntVars;                        // 1
inline constexpr unsigned kVrIntEnd = kNumIntVars + kNumIntParams;              // 3
inline constexpr unsigned kVrBoolParamBase = kNumBoolVars;                      // 3
inline constexpr unsigned kVrBoolEnd = kNumBoolVars + kNumBoolParams;           // 9

// FMI 3.0 value references, unique over all variables: Float64 keep the real references above; the
// independent variable time and the event indicators follow them; Int32 and Boolean are the
// references above plus an offset.
inline constexpr unsigned kVr3Time = kVrRealEnd;                             // 176
inline constexpr unsigned kVr3EventIndicatorBase = kVrRealEnd + 1;           // 177..191
inline constexpr unsigned kVr3IntegerBase = 1000;                            // 1000..1002
inline constexpr unsigned kVr3BooleanBase = 2000;                            // 2000..2008

// Experiment defaults written by the table initializer and into modelDescription.xml.
struct ExperimentDefaults {
  double startTime;
  double stopTime;
  double stepSize;
  double tolerance;
  const char* solverMethod;
  const char* outputFormat;
  const char* variableFilter;
};
inline constexpr ExperimentDefaults kExperimentDefaults{0.0, 0.001, 5e-07, 1e-12, "dassl", "mat", ".*"};

// ---------------------------------------------------------------------------------------------
// Index constants (position in the array of the type; value reference as noted)

// realVars[i], value reference i.
enum RealVarIndex : int {
  RV_L_i = 0,
  RV_simpleTriac_thyristor_vControl = 1,
  RV_simpleTriac_thyristor1_vControl = 2,
  RV_der_L_i = 3,
  RV_der_simpleTriac_thyristor_vControl = 4,
  RV_der_simpleTriac_thyristor1_vControl = 5,
  RV_L_n_v = 6,
  RV_L_v = 7,
  RV_R_LossPower = 8,
  RV_R_R_actual = 9,
  RV_R_v = 10,
  RV_V_v = 11,
  RV_ground_p_i = 12,
  RV_ground_p_v = 13,
  RV_simpleTriac_LossPower = 14,
  RV_simpleTriac_idealDiode_LossPower = 15,
  RV_simpleTriac_idealDiode_i = 16,
  RV_simpleTriac_idealDiode_s = 17,
  RV_simpleTriac_idealDiode_v = 18,
  RV_simpleTriac_idealDiode1_LossPower = 19,
  RV_simpleTriac_idealDiode1_i = 20,
  RV_simpleTriac_idealDiode1_n_v = 21,
  RV_simpleTriac_idealDiode1_s = 22,
  RV_simpleTriac_idealDiode1_v = 23,
  RV_simpleTriac_p_i = 24,
  RV_simpleTriac_thyristor_Anode_i = 25,
  RV_simpleTriac_thyristor_Cathode_i = 26,
  RV_simpleTriac_thyristor_LossPower = 27,
  RV_simpleTriac_thyristor_vAK = 28,
  RV_simpleTriac_thyristor_vConmain = 29,
  RV_simpleTriac_thyristor_vContot = 30,
  RV_simpleTriac_thyristor_vGK = 31,
  RV_simpleTriac_thyristor1_Anode_i = 32,
  RV_simpleTriac_thyristor1_Cathode_i = 33,
  RV_simpleTriac_thyristor1_LossPower = 34,
  RV_simpleTriac_thyristor1_vConmain = 35,
  RV_simpleTriac_thyristor1_vContot = 36,
  RV_simpleTriac_thyristor1_vGK = 37,
  RV_trapezoidCurrent_i = 38,
  RV_trapezoidCurrent_v = 39,
  RV_trapezoidCurrent_signalSource_T_start = 40,
};

// realParameter[i], value reference 41 + i.
enum RealParamIndex : int {
  RP_L_L = 0,
  RP_R_R = 1,
  RP_R_T = 2,
  RP_R_T_heatPort = 3,
  RP_R_T_ref = 4,
  RP_R_alpha = 5,
  RP_V_V = 6,
  RP_V_f = 7,
  RP_V_offset = 8,
  RP_V_phase = 9,
  RP_V_signalSource_amplitude = 10,
  RP_V_signalSource_f = 11,
  RP_V_signalSource_offset = 12,
  RP_V_signalSource_phase = 13,
  RP_V_signalSource_startTime = 14,
  RP_V_startTime = 15,
  RP_simpleTriac_IDRM = 16,
  RP_simpleTriac_IGT = 17,
  RP_simpleTriac_IH = 18,
  RP_simpleTriac_ITM = 19,
  RP_simpleTriac_Nbv = 20,
  RP_simpleTriac_T = 21,
  RP_simpleTriac_TOFF = 22,
  RP_simpleTriac_TON = 23,
  RP_simpleTriac_T_heatPort = 24,
  RP_simpleTriac_VDRM = 25,
  RP_simpleTriac_VGT = 26,
  RP_simpleTriac_VRRM = 27,
  RP_simpleTriac_VTM = 28,
  RP_simpleTriac_Vt = 29,
  RP_simpleTriac_idealDiode_Goff = 30,
  RP_simpleTriac_idealDiode_Ron = 31,
  RP_simpleTriac_idealDiode_T = 32,
  RP_simpleTriac_idealDiode_T_heatPort = 33,
  RP_simpleTriac_idealDiode_Vknee = 34,
  RP_simpleTriac_idealDiode1_Goff = 35,
  RP_simpleTriac_idealDiode1_Ron = 36,
  RP_simpleTriac_idealDiode1_T = 37,
  RP_simpleTriac_idealDiode1_T_heatPort = 38,
  RP_simpleTriac_idealDiode1_Vknee = 39,
  RP_simpleTriac_thyristor_IDRM = 40,
  RP_simpleTriac_thyristor_IGT = 41,
  RP_simpleTriac_thyristor_IH = 42,
  RP_simpleTriac_thyristor_ITM = 43,
  RP_simpleTriac_thyristor_Nbv = 44,
  RP_simpleTriac_thyristor_Roff = 45,
  RP_simpleTriac_thyristor_Ron = 46,
  RP_simpleTriac_thyristor_T = 47,
  RP_simpleTriac_thyristor_TOFF = 48,
  RP_simpleTriac_thyristor_TON = 49,
  RP_simpleTriac_thyristor_T_heatPort = 50,
  RP_simpleTriac_thyristor_VDRM = 51,
  RP_simpleTriac_thyristor_VGT = 52,
  RP_simpleTriac_thyristor_VRRM = 53,
  RP_simpleTriac_thyristor_VTM = 54,
  RP_simpleTriac_thyristor_Voff = 55,
  RP_simpleTriac_thyristor_Von = 56,
  RP_simpleTriac_thyristor_Vt = 57,
  RP_simpleTriac_thyristor1_IDRM = 58,
  RP_simpleTriac_thyristor1_IGT = 59,
  RP_simpleTriac_thyristor1_IH = 60,
  RP_simpleTriac_thyristor1_ITM = 61,
  RP_simpleTriac_thyristor1_Nbv = 62,
  RP_simpleTriac_thyristor1_Roff = 63,
  RP_simpleTriac_thyristor1_Ron = 64,
  RP_simpleTriac_thyristor1_T = 65,
  RP_simpleTriac_thyristor1_TOFF = 66,
  RP_simpleTriac_thyristor1_TON = 67,
  RP_simpleTriac_thyristor1_T_heatPort = 68,
  RP_simpleTriac_thyristor1_VDRM = 69,
  RP_simpleTriac_thyristor1_VGT = 70,
  RP_simpleTriac_thyristor1_VRRM = 71,
  RP_simpleTriac_thyristor1_VTM = 72,
  RP_simpleTriac_thyristor1_Voff = 73,
  RP_simpleTriac_thyristor1_Von = 74,
  RP_simpleTriac_thyristor1_Vt = 75,
  RP_trapezoidCurrent_I = 76,
  RP_trapezoidCurrent_falling = 77,
  RP_trapezoidCurrent_offset = 78,
  RP_trapezoidCurrent_period = 79,
  RP_trapezoidCurrent_rising = 80,
  RP_trapezoidCurrent_signalSource_T_falling = 81,
  RP_trapezoidCurrent_signalSource_T_rising = 82,
  RP_trapezoidCurrent_signalSource_T_width = 83,
  RP_trapezoidCurrent_signalSource_amplitude = 84,
  RP_trapezoidCurrent_signalSource_falling = 85,
  RP_trapezoidCurrent_signalSource_offset = 86,
  RP_trapezoidCurrent_signalSource_period = 87,
  RP_trapezoidCurrent_signalSource_rising = 88,
  RP_trapezoidCurrent_signalSource_startTime = 89,
  RP_trapezoidCurrent_signalSource_width = 90,
  RP_trapezoidCurrent_startTime = 91,
  RP_trapezoidCurrent_width = 92,
};

// integerVars[i], value reference i.
enum IntVarIndex : int {
  IV_trapezoidCurrent_signalSource_count = 0,
};

// integerParameter[i], value reference 1 + i.
enum IntParamIndex : int {
  IP_trapezoidCurrent_nperiod = 0,
  IP_trapezoidCurrent_signalSource_nperiod = 1,
};

// booleanVars[i], value reference i.
enum BoolVarIndex : int {
  BV_whenCondition1 = 0,
  BV_simpleTriac_idealDiode_off = 1,
  BV_simpleTriac_idealDiode1_off = 2,
};

// booleanParameter[i], value reference 3 + i.
enum BoolParamIndex : int {
  BP_R_useHeatPort = 0,
  BP_simpleTriac_idealDiode_useHeatPort = 1,
  BP_simpleTriac_idealDiode1_useHeatPort = 2,
  BP_simpleTriac_thyristor_useHeatPort = 3,
  BP_simpleTriac_thyristor1_useHeatPort = 4,
  BP_simpleTriac_useHeatPort = 5,
};

constexpr unsigned vrOf(RealVarIndex i) { return static_cast<unsigned>(i); }
constexpr unsigned vrOf(RealParamIndex i) { return kVrRealParamBase + static_cast<unsigned>(i); }
constexpr unsigned vrOf(IntVarIndex i) { return static_cast<unsigned>(i); }
constexpr unsigned vrOf(IntParamIndex i) { return kVrIntParamBase + static_cast<unsigned>(i); }
constexpr unsigned vrOf(BoolVarIndex i) { return static_cast<unsigned>(i); }
constexpr unsigned vrOf(BoolParamIndex i) { return kVrBoolParamBase + static_cast<unsigned>(i); }

// ---------------------------------------------------------------------------------------------
// Accessors: variables of the current time point, their pre values, parameters.

inline double& rv(RuntimeData* d, RealVarIndex i) { return d->timePoints[0]->realVars[i]; }
inline double rvPre(RuntimeData* d, RealVarIndex i) { return d->simulationInfo->realVarsPre[i]; }
inline double& rvPreRef(RuntimeData* d, RealVarIndex i) { return d->simulationInfo->realVarsPre[i]; }
inline double& rp(RuntimeData* d, RealParamIndex i) { return d->simulationInfo->realParameter[i]; }

inline int64_t& iv(RuntimeData* d, IntVarIndex i) { return d->timePoints[0]->integerVars[i]; }
inline int64_t ivPre(RuntimeData* d, IntVarIndex i) { return d->simulationInfo->integerVarsPre[i]; }
inline int64_t& ivPreRef(RuntimeData* d, IntVarIndex i) { return d->simulationInfo->integerVarsPre[i]; }
inline int64_t& ip(RuntimeData* d, IntParamIndex i) { return d->simulationInfo->integerParameter[i]; }

inline signed char& bv(RuntimeData* d, BoolVarIndex i) { return d->timePoints[0]->booleanVars[i]; }
inline signed char bvPre(RuntimeData* d, BoolVarIndex i) { return d->simulationInfo->booleanVarsPre[i]; }
inline signed char& bvPreRef(RuntimeData* d, BoolVarIndex i) { return d->simulationInfo->booleanVarsPre[i]; }
inline signed char& bp(RuntimeData* d, BoolParamIndex i) { return d->simulationInfo->booleanParameter[i]; }

// ---------------------------------------------------------------------------------------------
// The constant table (defined in variables.cpp)

// Role of a variable in the model. Parameters are free (their value is their start value and the
// importer may set them) or bound (computed from other parameters by updateBoundParameters).
enum class VarKind : unsigned char { State, Derivative, Algebraic, Discrete, FreeParameter, BoundParameter };

// Declaration position: `file` is the absolute source path, `libraryPath` the same path relative to
// the standard library root, without extension (e.g. "Electrical/Analog/Interfaces/OnePort").
struct SourceSpan {
  const char* file;
  const char* libraryPath;
  int32_t lineStart;
  int32_t colStart;
  int32_t lineEnd;
  int32_t colEnd;
};

struct RealVarRecord {
  int index;  // position in its array (checked against the enum at compile time)
  const char* name;
  VarKind kind;
  const char* unit;
  const char* displayUnit;
  double min;
  double max;
  bool fixed;
  bool useNominal;
  double nominal;
  double start;
  SourceSpan source;
  const char* description;
};

struct IntVarRecord {
  int index;
  const char* name;
  VarKind kind;
  int64_t min;
  int64_t max;
  bool fixed;
  int64_t start;
  SourceSpan source;
  const char* description;
};

struct BoolVarRecord {
  int index;
  const char* name;
  VarKind kind;
  bool fixed;
  bool start;
  SourceSpan source;
  const char* description;
};

// A real alias: value reference `vr` (134..175) reads `negate ? -x : x` of the real with value
// reference `targetVr` (never itself an alias).
struct AliasEntry {
  unsigned vr;
  int targetVr;
  bool negate;
  const char* name;
  const char* unit;
  const char* description;
};

// The alias index encoding used by value access: e >= 0 is the target value reference, e < 0 the
// negated value of the real with value reference -e - 1.
constexpr int aliasIndexOf(const AliasEntry& a) { return a.negate ? -a.targetVr - 1 : a.targetVr; }

extern const RealVarRecord kRealVars[kNumRealVars];
extern const RealVarRecord kRealParams[kNumRealParams];
extern const IntVarRecord kIntVars[kNumIntVars];
extern const IntVarRecord kIntParams[kNumIntParams];
extern const BoolVarRecord kBoolVars[kNumBoolVars];
extern const BoolVarRecord kBoolParams[kNumBoolParams];
extern const AliasEntry kRealAliases[kNumRealAliases];
// aliasIndexOf() of every entry of kRealAliases, in value-reference order.
extern const std::array<int, kNumRealAliases> kRealAliasIndexes;

// VAR_INFO.id of a record: 1000 + position in the global order real variables, real parameters,
// integer variables, integer parameters, boolean variables, boolean parameters.
constexpr int32_t varInfoId(RealVarIndex i) { return 1000 + i; }
constexpr int32_t varInfoId(RealParamIndex i) { return 1000 + kNumRealVars + i; }
constexpr int32_t varInfoId(IntVarIndex i) { return 1000 + kNumRealVars + kNumRealParams + i; }
constexpr int32_t varInfoId(IntParamIndex i) { return 1000 + kNumRealVars + kNumRealParams + kNumIntVars + i; }
constexpr int32_t varInfoId(BoolVarIndex i) {
  return 1000 + kNumRealVars + kNumRealParams + kNumIntVars + kNumIntParams + i;
}
constexpr int32_t varInfoId(BoolParamIndex i) {
  return 1000 + kNumRealVars + kNumRealParams + kNumIntVars + kNumIntParams + kNumBoolVars + i;
}
