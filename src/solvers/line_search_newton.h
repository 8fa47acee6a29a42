// The last rung of the nonlinear solver ladder: Newton's method globalized by a backtracking line
// search, tried from several start points when damped Newton, the hybrid method and the homotopy
// runs have all failed. Also the solution check that decides whether a rung's answer is a
// solution at all.
#pragma once

struct HomotopyData;

// Solves the system of `rec`, whose per-call fields the dispatch has set up (start point in
// xStart, unknowns' bounds, context). Newton steps on the residual scaled row by row (row sums of
// |J·S|, S the unknowns' scale) are cut back until the scaled residual norm decreases
// sufficiently (Armijo); a trial point at which the model raises an error or gives non-finite
// residuals counts as a step that is too long. Start points in order: the call's start, the
// caller's current values, the newest stored solutions; each first with the analytic Jacobian
// (when the system has one), then with finite differences. Returns 1 with the solution in the
// first n entries of rec->x (the model's variables evaluated at it), 0 when no start point led to a
// solution. Logs on LOG_NLS_V.
int solveLineSearchNewton(HomotopyData* rec);

// The solution check: evaluates the residual and the Jacobian at x and returns true when the
// residual, scaled row by row by the row sums of |J·S| (S_j = max(|x_j|, nominal_j)), or the
// residual itself has a Euclidean norm of at most 1000 · newtonFTol — the bound damped Newton
// accepts as converged "with less accuracy". A model error or a non-finite value fails the check.
// Leaves the record's scaling as it was; the model's variables are evaluated at x afterwards.
bool isAcceptedSolution(HomotopyData* rec, const double* x);
