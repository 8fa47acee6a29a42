// Process-wide settings of the nonlinear solvers, with their compiled-in defaults. No code of the
// unit changes them; tests may, and must restore them.
#pragma once

// Framework.
extern int init_lambda_steps;                    // lambda steps of the equidistant homotopy (3)
extern double nonlinearSparseSolverMaxDensity;   // 0.2, not consulted
extern int nonlinearSparseSolverMinSize;         // 10001, not consulted

// Damped Newton.
extern double newtonXTol;  // 1e-12
extern double newtonFTol;  // 1e-12

// Homotopy path following.
extern double homTauStart;                      // 0.2
extern double homTauMin;                        // 1e-4
extern double homTauMax;                        // 10
extern double homTauDecreasingFactor;           // 10
extern double homTauDecreasingFactorPredictor;  // 2
extern double homTauIncreasingFactor;           // 2
extern double homTauIncreasingThreshold;        // 10
extern double homAdaptBend;                     // 0.5
extern double homHEps;                          // 1e-5
extern int homMaxNewtonSteps;                   // 20
extern int homMaxTries;                         // 10
extern int homMaxLambdaSteps;                   // 0: 100 * n
extern int homBacktraceStrategy;                // 1 fix, 2 orthogonal

// The runtime flags the solvers read ("homotopyOnFirstTry", "homNegStartDir"), kept in krc_flag.
bool homotopyOnFirstTryFlag();
bool homNegStartDirFlag();
void setHomotopyOnFirstTryFlag(bool on);
void setHomNegStartDirFlag(bool on);
