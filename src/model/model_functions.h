// Generated functions of the Zarnivo model that the function table Zarnivo_callback refers to,
// plus the nonlinear-system callbacks that Zarnivo_initialNonLinearSystem installs.
//
// Signatures follow the members of ModelCallbacks (model/model_types.h) and of NonlinearSystemData
// (solvers/nonlinear_system.h).
#pragma once

#include "runtime/runtime_data.h"

// ---- Continuous-time equations (equations.cpp) ----
int Zarnivo_functionODE(RuntimeData* data, ThreadData* threadData);
int Zarnivo_functionAlgebraics(RuntimeData* data, ThreadData* threadData);
int Zarnivo_functionDAE(RuntimeData* data, ThreadData* threadData);
int Zarnivo_functionLocalKnownVars(RuntimeData* data, ThreadData* threadData);
int Zarnivo_input_function(RuntimeData* data, ThreadData* threadData);
int Zarnivo_input_function_init(RuntimeData* data, ThreadData* threadData);
int Zarnivo_input_function_updateStartValues(RuntimeData* data, ThreadData* threadData);
int Zarnivo_data_function(RuntimeData* data, ThreadData* threadData);
int Zarnivo_output_function(RuntimeData* data, ThreadData* threadData);
int Zarnivo_setc_function(RuntimeData* data, ThreadData* threadData);
int Zarnivo_inputNames(RuntimeData* data, char** names);
int Zarnivo_dataReconciliationInputNames(RuntimeData* data, char** names);

// ---- Initial equations, parameter bindings and checks (initial_equations.cpp) ----
int Zarnivo_updateBoundVariableAttributes(RuntimeData* data, ThreadData* threadData);
int Zarnivo_functionInitialEquations(RuntimeData* data, ThreadData* threadData);
int Zarnivo_functionRemovedInitialEquations(RuntimeData* data, ThreadData* threadData);
int Zarnivo_updateBoundParameters(RuntimeData* data, ThreadData* threadData);
int Zarnivo_checkForAsserts(RuntimeData* data, ThreadData* threadData);

// ---- Event conditions (event_conditions.cpp) ----
int Zarnivo_function_ZeroCrossingsEquations(RuntimeData* data, ThreadData* threadData);
int Zarnivo_function_ZeroCrossings(RuntimeData* data, ThreadData* threadData, double* gout);
int Zarnivo_function_updateRelations(RuntimeData* data, ThreadData* threadData, int evalForZeroCross);
const char* Zarnivo_zeroCrossingDescription(int i, int** out_EquationIndexes);
const char* Zarnivo_relationDescription(int i);
void Zarnivo_function_initSample(RuntimeData* data, ThreadData* threadData);

// ---- Torn nonlinear systems 44 and 101 (nonlinear_systems.cpp) ----
// Record 0 is system 44 (initialization), record 1 is system 101 (simulation).
int Zarnivo_initialNonLinearSystem(int nNonLinearSystems, NonlinearSystemData* records);

void initializeStaticDataNLS44(RuntimeData* data, ThreadData* threadData, NonlinearSystemData* sys);
void initializeStaticDataNLS101(RuntimeData* data, ThreadData* threadData, NonlinearSystemData* sys);
void initializeSparsePatternNLS44(NonlinearSystemData* sys);
void initializeSparsePatternNLS101(NonlinearSystemData* sys);
void getIterationVarsNLS44(RuntimeData* data, double* array);
void getIterationVarsNLS101(RuntimeData* data, double* array);
// userData is a ResidualContext {data, threadData}; iflag is not read.
void residualFunc44(void* userData, const double* x, double* res, const int* iflag);
void residualFunc101(void* userData, const double* x, double* res, const int* iflag);

int Zarnivo_initialAnalyticJacobianNLSJac0(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_initialAnalyticJacobianNLSJac1(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
int Zarnivo_functionJacNLSJac0_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                      JacobianData* parentJacobian);
int Zarnivo_functionJacNLSJac1_column(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                      JacobianData* parentJacobian);
// NLSJac1 for all colours at once (the fast form of the column calls, see NonlinearSystemData).
int Zarnivo_functionJacNLSJac1_allColumns(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                          const double* columnScale, double* out);
// dF/dx dx of system 101's residuals F for a direction dx of the three states (state order);
// writes the four residual changes.
void Zarnivo_NLS101_stateDerivative(RuntimeData* data, ThreadData* threadData, const double* stateSeeds,
                                    double* residualChange);
int Zarnivo_functionJacNLSJac0_constantEqns(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                            JacobianData* parentJacobian);
int Zarnivo_functionJacNLSJac1_constantEqns(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                            JacobianData* parentJacobian);

// ---- Directional derivatives of the state derivatives (directional_derivatives.cpp) ----
// The record: three seeds (the states), three results (their derivatives), a dense pattern.
int Zarnivo_initialDirectionalJacobian(RuntimeData* data, ThreadData* threadData, JacobianData* jac);
// resultVars := d(der(x)) for the direction seedVars of the states, at the point the last
// evaluation of functionODE left; 0, or 1 when system 101's Jacobian is singular there.
int Zarnivo_directionalJacobianColumn(RuntimeData* data, ThreadData* threadData, JacobianData* jac,
                                      JacobianData* parentJacobian);
