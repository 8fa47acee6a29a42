// Static per-variable records and the table of generated functions: the vocabulary shared by the
// generated model, the runtime and the FMI layer.
#pragma once

#include <cstdint>

struct RuntimeData;
struct ThreadData;
struct ModelData;
struct SimulationInfo;
struct NonlinearSystemData;
struct LinearSystemData;
struct MixedSystemData;
struct StateSetData;
struct JacobianData;
struct DaeModeData;

// Declaration position of a variable or an equation in the model source.
struct FILE_INFO {
  const char* fileName;
  int32_t lineStart;
  int32_t colStart;
  int32_t lineEnd;
  int32_t colEnd;
  int32_t readOnly;
};

inline constexpr FILE_INFO kEmptyFileInfo{"", 0, 0, 0, 0, 0};

struct VAR_INFO {
  int32_t id;
  const char* name;
  const char* comment;
  FILE_INFO sourceInfo;
};

struct RealAttributes {
  const char* unit;
  const char* displayUnit;
  double min;
  double max;
  signed char fixed;
  signed char useNominal;
  double nominal;
  double start;
};

struct IntegerAttributes {
  int64_t min;
  int64_t max;
  signed char fixed;
  int64_t start;
};

struct BooleanAttributes {
  signed char fixed;
  signed char start;
};

struct StringAttributes {
  const char* start;
};

// One static record per variable or parameter: identity followed by the attributes of its type.
struct STATIC_REAL_DATA {
  VAR_INFO info;
  RealAttributes attribute;
};
struct STATIC_INTEGER_DATA {
  VAR_INFO info;
  IntegerAttributes attribute;
};
struct STATIC_BOOLEAN_DATA {
  VAR_INFO info;
  BooleanAttributes attribute;
};
struct STATIC_STRING_DATA {
  VAR_INFO info;
  StringAttributes attribute;
};

// Alias record: the alias is `negate ? -x : x` of the variable or parameter `nameID`.
enum AliasType { ALIAS_TYPE_VARIABLE = 0, ALIAS_TYPE_PARAMETER = 1, ALIAS_TYPE_TIME = 2 };
struct DATA_ALIAS {
  int negate;
  int32_t nameID;
  AliasType aliasType;
  VAR_INFO info;
  signed char filterOutput;
};

// The pair {count, equation number} passed with every message raised by a generated block.
using EquationIndexes = const int*;

using ModelFunction = int (*)(RuntimeData* data, ThreadData* threadData);
using JacobianInitFunction = int (*)(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
using JacobianColumnFunction = int (*)(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                       JacobianData* parentJacobian);
// Every column of an analytic Jacobian in one pass (see jacobianAllColumnsFn of a nonlinear system).
using JacobianAllColumnsFunction = int (*)(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                           const double* columnScale, double* out);

// The model's table of generated functions and constants. Members are in the model's fixed order;
// a null member means the feature is absent.
struct ModelCallbacks {
  int (*performSimulation)(RuntimeData*, ThreadData*, void*);
  int (*performQSSSimulation)(RuntimeData*, ThreadData*, void*);
  void (*updateContinuousSystem)(RuntimeData*, ThreadData*);
  void (*callExternalObjectDestructors)(RuntimeData* data, ThreadData* threadData);
  int (*initialNonLinearSystem)(int nNonLinearSystems, NonlinearSystemData* records);
  int (*initialLinearSystem)(int nLinearSystems, LinearSystemData* records);
  int (*initialMixedSystem)(int nMixedSystems, MixedSystemData* records);
  void (*initializeStateSets)(int nStateSets, StateSetData* records, RuntimeData* data);
  int (*initializeDAEmodeData)(RuntimeData* data, DaeModeData* record);
  ModelFunction functionODE;
  ModelFunction functionAlgebraics;
  ModelFunction functionDAE;
  ModelFunction functionLocalKnownVars;
  ModelFunction input_function;
  ModelFunction input_function_init;
  ModelFunction input_function_updateStartValues;
  ModelFunction data_function;
  ModelFunction output_function;
  ModelFunction setc_function;
  ModelFunction function_storeDelayed;
  ModelFunction updateBoundVariableAttributes;
  ModelFunction functionInitialEquations;
  int homotopyMethod;
  ModelFunction initialEquation_lambda0;
  ModelFunction functionRemovedInitialEquations;
  ModelFunction updateBoundParameters;
  ModelFunction checkForAsserts;
  ModelFunction function_ZeroCrossingsEquations;
  int (*function_ZeroCrossings)(RuntimeData* data, ThreadData* threadData, double* gout);
  int (*function_updateRelations)(RuntimeData* data, ThreadData* threadData, int evalZeroCross);
  const char* (*zeroCrossingDescription)(int i, int** out_EquationIndexes);
  const char* (*relationDescription)(int i);
  void (*function_initSample)(RuntimeData* data, ThreadData* threadData);
  int32_t jacobianIndexA;
  int32_t jacobianIndexB;
  int32_t jacobianIndexC;
  int32_t jacobianIndexD;
  int32_t jacobianIndexF;
  JacobianInitFunction initialAnalyticJacobianA;
  JacobianInitFunction initialAnalyticJacobianB;
  JacobianInitFunction initialAnalyticJacobianC;
  JacobianInitFunction initialAnalyticJacobianD;
  JacobianInitFunction initialAnalyticJacobianF;
  JacobianColumnFunction functionJacA_column;
  JacobianColumnFunction functionJacB_column;
  JacobianColumnFunction functionJacC_column;
  JacobianColumnFunction functionJacD_column;
  JacobianColumnFunction functionJacF_column;
  const char* (*linear_model_frame)(void);
  const char* (*linear_model_datarecovery_frame)(void);
  int (*mayer)(RuntimeData* data, double** res, short* index);
  int (*lagrange)(RuntimeData* data, double** res, short* index1, short* index2);
  int (*pickUpBoundsForInputsInOptimization)(RuntimeData* data, double* min, double* max, double* nominal,
                                             signed char* useNominal, char** name, double* start,
                                             double* startTimeOpt);
  int (*setInputData)(RuntimeData* data, int file);
  int (*getTimeGrid)(RuntimeData* data, int* nsi, double** t);
  int (*symbolicInlineSystem)(RuntimeData* data, ThreadData* threadData);
  int (*function_initSynchronous)(RuntimeData* data, ThreadData* threadData);
  int (*function_updateSynchronous)(RuntimeData* data, ThreadData* threadData, long clockIndex);
  int (*function_equationsSynchronous)(RuntimeData* data, ThreadData* threadData, long clockIndex);
  int (*inputNames)(RuntimeData* data, char** names);
  int (*dataReconciliationInputNames)(RuntimeData* data, char** names);
  int (*read_input_fmu)(ModelData* modelData, SimulationInfo* simulationInfo);
  JacobianInitFunction initialDirectionalJacobian;
  JacobianColumnFunction directionalJacobianColumn;
  int trailingInteger;
};
