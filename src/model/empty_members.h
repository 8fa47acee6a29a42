// Members of the function table for features this model does not use: the state Jacobian A and
// the empty Jacobians B to F, the linearized-model templates, optimisation, clocked partitions,
// DAE mode, inline integration, delays, state sets and external objects.
#pragma once

#include "base/runtime_data.h"

// State Jacobian A: dense 3x3 pattern over the three states; its column function computes nothing.
int Zarnivo_initialAnalyticJacobianA(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_functionJacA_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                JacobianData* parentJacobian);
int Zarnivo_functionJacA_constantEqns(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                      JacobianData* parentJacobian);

// Jacobians B, C, D, F do not exist: the set-ups return 1 and touch nothing.
int Zarnivo_initialAnalyticJacobianB(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_initialAnalyticJacobianC(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_initialAnalyticJacobianD(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_initialAnalyticJacobianF(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_functionJacB_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                JacobianData* parentJacobian);
int Zarnivo_functionJacC_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                JacobianData* parentJacobian);
int Zarnivo_functionJacD_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                JacobianData* parentJacobian);
int Zarnivo_functionJacF_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                JacobianData* parentJacobian);

// Text templates of the linearized model (printf formats with %s placeholders).
const char* Zarnivo_linear_model_frame(void);
const char* Zarnivo_linear_model_datarecovery_frame(void);

// Optimisation entries: the model has no goal functions; each one throws.
int Zarnivo_mayer(RuntimeData* data, double** res, short* index);
int Zarnivo_lagrange(RuntimeData* data, double** res, short* index1, short* index2);
int Zarnivo_pickUpBoundsForInputsInOptimization(RuntimeData* data, double* min, double* max, double* nominal,
                                                signed char* useNominal, char** name, double* start,
                                                double* startTimeOpt);
int Zarnivo_setInputData(RuntimeData* data, int file);
int Zarnivo_getTimeGrid(RuntimeData* data, int* nsi, double** t);

// Clocked partitions: none.
int Zarnivo_function_initSynchronous(RuntimeData* data, ThreadData* threadData);
int Zarnivo_function_updateSynchronous(RuntimeData* data, ThreadData* threadData, long clockIndex);
int Zarnivo_function_equationsSynchronous(RuntimeData* data, ThreadData* threadData, long clockIndex);
// Called at the end of functionAlgebraics; does nothing.
void Zarnivo_function_savePreSynchronous(RuntimeData* data, ThreadData* threadData);

int Zarnivo_initializeDAEmodeData(RuntimeData* data, DaeModeData* record);  // -1: no DAE mode
int Zarnivo_symbolicInlineSystem(RuntimeData* data, ThreadData* threadData);  // -1: none
void Zarnivo_callExternalObjectDestructors(RuntimeData* data, ThreadData* threadData);
int Zarnivo_function_storeDelayed(RuntimeData* data, ThreadData* threadData);
void Zarnivo_initializeStateSets(int nStateSets, StateSetData* records, RuntimeData* data);
