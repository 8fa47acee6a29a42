#include "solvers/solver_settings.h"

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

namespace {
bool homotopyOnFirstTry = false;
bool homNegStartDir = false;
}  // namespace

bool homotopyOnFirstTryFlag() { return homotopyOnFirstTry; }
bool homNegStartDirFlag() { return homNegStartDir; }
void setHomotopyOnFirstTryFlag(bool on) { homotopyOnFirstTry = on; }
void setHomNegStartDirFlag(bool on) { homNegStartDir = on; }
