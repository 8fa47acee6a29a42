/*
 * Defines the tuning values of the nonlinear solvers as plain mutable globals and wraps two
 * runtime switches as bools. The switches have no copy here: getters and setters go straight to
 * krc_flag, so a direct change to the table is seen at once.
 */
#include "solvers/solver_settings.h"

#include "base/flags.h"

int init_lambda_steps = 3;
double nonlinearSparseSolverMaxDensity = 0.2;
int nonlinearSparseSolverMinSize = 10001;

double newtonXTol = 1e-12;
double newtonFTol = 1e-12;

double homTauStart = 0.2;
double homTauMin = 1e-4;
double homTauMax = 10.0;
double homTauDecreasingFactor = 10.0;
double homTauDecreasingFactorPredictor = 2.0;
double homTauIncreasingFactor = 2.0;
double homTauIncreasingThreshold = 10.0;
double homAdaptBend = 0.5;
double homHEps = 1e-5;
int homMaxNewtonSteps = 20;
int homMaxTries = 10;
int homMaxLambdaSteps = 0;
int homBacktraceStrategy = 1;

// The runtime flag table is the one place these states live.
bool homotopyOnFirstTryFlag() { return krc_flag[FLAG_HOMOTOPY_ON_FIRST_TRY] != 0; }
bool homNegStartDirFlag() { return krc_flag[FLAG_HOM_NEG_START_DIR] != 0; }
// Stores exactly 1 or 0, though the getter takes any non-zero entry as on.
void setHomotopyOnFirstTryFlag(bool on) { krc_flag[FLAG_HOMOTOPY_ON_FIRST_TRY] = on ? 1 : 0; }
void setHomNegStartDirFlag(bool on) { krc_flag[FLAG_HOM_NEG_START_DIR] = on ? 1 : 0; }
