#include <chrono>
#include <cmath>

#include "solvers/solver_fixture.h"

namespace {

class Explore : public SolverTest {};

void report(SolverTest& t, const char* what, int r) {
  printf("== %s: result %d, x=%.10g, hybrid=%d, runs: '%s', newtonFail=%d, calls=%ld fe=%ld it=%ld\n", what, r,
         t.sys().iterValues[0], t.count("using Hybrd solver"), "", t.count("NEWTON SOLVER DID ---NOT---"),
         t.residualCalls, (long)t.sys().functionEvaluations, (long)t.sys().iterations);
  for (auto& m : t.messages)
    if (m.text.find("homotopy method") != std::string::npos || m.text.find("Homotopy run") != std::string::npos ||
        m.text.find("did not converge") != std::string::npos || m.text.find("SUCCEEDED") != std::string::npos ||
        m.text.find("No Solution") != std::string::npos || m.text.find("Error solving") != std::string::npos)
      printf("   [%d] %s\n", m.stream, m.text.c_str());
}

TEST_F(Explore, AtanNaN) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] > 8 ? NAN : std::atan(x[0] - 3); });
  initialize();
  useStream[LOG_NLS_V] = 1; useStream[LOG_NLS_HOMOTOPY] = 1; useStream[LOG_NLS] = 1;
  int r = solve(0, {0.0});
  report(*this, "atan", r);
}

TEST_F(Explore, Cubic) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] * x[0] - x[0] + 3; });
  initialize();
  useStream[LOG_NLS_V] = 1; useStream[LOG_NLS_HOMOTOPY] = 1; useStream[LOG_NLS] = 1;
  int r = solve(0, {1.5});
  report(*this, "cubic", r);
}

TEST_F(Explore, NoRoot) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = x[0] * x[0] + 1; });
  initialize();
  useStream[LOG_NLS_V] = 1; useStream[LOG_NLS_HOMOTOPY] = 1; useStream[LOG_NLS] = 1;
  auto t0 = std::chrono::steady_clock::now();
  int r = solve(0, {0.5});
  report(*this, "noroot", r);
  printf("decreasing %d own %d reduce %d disable %d oldvals %d  ms %ld\n", count("decreasing initial step bound"), count("own scaling factors"), count("reduce the tolerance"), count("disable solver internal"), count("use old values instead"), (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
}

TEST_F(Explore, NaNStart) {
  addSystem(7, {"x", "y"}, [](const double* x, double* r) {
    if (!std::isfinite(x[0]) || !std::isfinite(x[1])) { r[0] = r[1] = NAN; return; }
    r[0] = x[0] * x[0] + x[1] * x[1] - 4;
    r[1] = x[0] - x[1];
  });
  initialize();
  useStream[LOG_NLS_V] = 1; useStream[LOG_NLS_HOMOTOPY] = 1; useStream[LOG_NLS] = 1;
  auto t0 = std::chrono::steady_clock::now();
  int r = solve(0, {NAN, 1.0});
  report(*this, "nanstart", r);
  printf("ms %ld\n", (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()-t0).count());
}

TEST_F(Explore, NaNEverywhereHybrid) {
  addSystem(7, {"x"}, [](const double* x, double* r) { r[0] = NAN; });
  initialize();
  useStream[LOG_NLS_V] = 1;
  sys().iterValuesExtrapolated = {1.0};
  sys().iterValuesOld = {1.0};
  int r = solveHybrd(&data, &threadData, 0);
  printf("hybrid nan: %d info %d\n", r, record().hybridData->info);
  for (auto& m : messages) if (m.text.find("making no progress") != std::string::npos) { printf("  first ladder: %s\n", m.text.c_str()); break; }
}

}  // namespace
