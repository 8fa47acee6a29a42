// The memo of the thyristors' transition factors: a residual or Jacobian column evaluated after any
// of its inputs changed gives exactly what an instance that never saw the old inputs gives.
#include <gtest/gtest.h>

#include <array>

#include "model/equations_fixture.h"

namespace {

using zarnivo_test::ModelInstance;

using Vec = std::array<double, 4>;

// Both thyristors in their transition branch (Voff <= vControl < Von), diodes off.
constexpr Vec kUnknowns{1.5, 0.5, -0.3, -0.6};

void enterTransition(ModelInstance& m) {
  m.simulationInfo.initializing = 1;  // plain relations: residual and column take the same branches
  rv(m.d(), RV_simpleTriac_thyristor_vControl) = 3.0;
  rv(m.d(), RV_simpleTriac_thyristor1_vControl) = 2.5;
}

// The residual of system 101 at kUnknowns and the Jacobian column of the seed that moves every
// unknown, which runs both thyristors' derivatives.
std::array<double, 8> evaluate(ModelInstance& m) {
  ResidualContext context{m.d(), m.td()};
  std::array<double, 8> out{};
  residualFunc101(&context, kUnknowns.data(), out.data(), nullptr);
  JacobianData& jac = m.simulationInfo.analyticJacobians[kNLS101];
  for (int i = 0; i < 4; ++i) jac.seedVars[i] = 1.0;
  Zarnivo_functionJacNLSJac1_column(m.d(), m.td(), &jac, nullptr);
  for (int i = 0; i < 4; ++i) out[4 + i] = jac.resultVars[i];
  return out;
}

struct InputChange {
  const char* what;
  void (*apply)(RuntimeData* d);
};

const InputChange kChanges[] = {
    {"thyristor control voltage", [](RuntimeData* d) { rv(d, RV_simpleTriac_thyristor_vControl) = 3.25; }},
    {"thyristor Von", [](RuntimeData* d) { rp(d, RP_simpleTriac_thyristor_Von) += 0.5; }},
    {"thyristor Voff", [](RuntimeData* d) { rp(d, RP_simpleTriac_thyristor_Voff) -= 0.5; }},
    {"thyristor Ron", [](RuntimeData* d) { rp(d, RP_simpleTriac_thyristor_Ron) *= 2.0; }},
    {"thyristor Roff", [](RuntimeData* d) { rp(d, RP_simpleTriac_thyristor_Roff) *= 0.5; }},
    {"thyristor1 control voltage", [](RuntimeData* d) { rv(d, RV_simpleTriac_thyristor1_vControl) = 2.75; }},
    {"thyristor1 Ron", [](RuntimeData* d) { rp(d, RP_simpleTriac_thyristor1_Ron) *= 2.0; }},
};

TEST(TransitionMemo, FollowsEveryInputOfTheFactors) {
  for (const InputChange& change : kChanges) {
    SCOPED_TRACE(change.what);
    ModelInstance warm;
    enterTransition(warm);
    const std::array<double, 8> before = evaluate(warm);  // fills the memo
    change.apply(warm.d());
    ModelInstance fresh;
    enterTransition(fresh);
    change.apply(fresh.d());
    const std::array<double, 8> expected = evaluate(fresh);
    const std::array<double, 8> got = evaluate(warm);
    EXPECT_NE(before, expected) << "the change must matter for the test to mean anything";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], got[i]) << (i < 4 ? "residual " : "column ") << i % 4;
  }
}

// With zero divisors the factors are never kept: every evaluation reports its divisions again.
TEST(TransitionMemo, KeepsNothingWhileADivisorIsZero) {
  ModelInstance m;
  enterTransition(m);
  m.simulationInfo.initializing = 0;
  m.simulationInfo.continuousSolve = 1;  // as inside a solve: zero divisors warn instead of throwing
  m.simulationInfo.suppressDivisionErrors = 1;
  rp(m.d(), RP_simpleTriac_thyristor_Roff) = 0.0;
  zarnivo_test::MessageRecorder messages;
  const int savedStream = useStream[LOG_UTIL];
  useStream[LOG_UTIL] = 1;
  auto zeroDivisorReports = [&] {
    size_t count = 0;
    for (const auto& message : messages.messages())
      count += message.text.find("division by zero in partial equation: simpleTriac.thyristor.Roff") == 0;
    return count;
  };
  JacobianData& jac = m.simulationInfo.analyticJacobians[kNLS101];
  for (int i = 0; i < 4; ++i) jac.seedVars[i] = 1.0;
  Zarnivo_functionJacNLSJac1_column(m.d(), m.td(), &jac, nullptr);
  const size_t once = zeroDivisorReports();
  EXPECT_GT(once, 0u);
  Zarnivo_functionJacNLSJac1_column(m.d(), m.td(), &jac, nullptr);
  EXPECT_EQ(2 * once, zeroDivisorReports());
  useStream[LOG_UTIL] = savedStream;
}

}  // namespace
