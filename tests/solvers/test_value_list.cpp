// The list of earlier solutions: insertion order, replacement, the bound on its length, and the
// start values it gives.
#include <vector>

#include "solvers/solver_fixture.h"
#include "solvers/value_list.h"

namespace {

std::vector<double> times(const ValueList& list) {
  std::vector<double> out;
  for (int i = 0; i < list.length; ++i) out.push_back(list.element(i).time);
  return out;
}

void add(ValueList& list, double time, double value) {
  const double values[2] = {value, -value};
  addListValues(list, 2, time, values);
}

TEST(ValueList, NewTimesGoInFrontAndTheNewestTimeIsReplaced) {
  ValueList list;
  allocValueList(list, 2);
  add(list, 0.0, 1.0);
  add(list, 0.1, 2.0);
  add(list, 0.1 + 1e-13, 3.0);  // same time as the newest within 1e-12
  EXPECT_EQ((std::vector<double>{0.1 + 1e-13, 0.0}), times(list));
  EXPECT_EQ(3.0, list.element(0).values[0]);
  EXPECT_EQ(-3.0, list.element(0).values[1]);
  add(list, 0.05, 4.0);  // an earlier time is put in front as well
  EXPECT_EQ((std::vector<double>{0.05, 0.1 + 1e-13, 0.0}), times(list));
}

TEST(ValueList, StaysBoundedAndKeepsTheNewestWithoutGrowingItsStorage) {
  ValueList list;
  allocValueList(list, 2);
  for (int k = 1; k <= 10; ++k) add(list, k, k);
  EXPECT_EQ(10, list.length);
  add(list, 11, 11);  // reaching 11 elements cuts the list back to the 5 newest
  EXPECT_EQ((std::vector<double>{11, 10, 9, 8, 7}), times(list));
  for (int k = 12; k < 200; ++k) add(list, k, k);
  EXPECT_LE(list.length, VALUE_LIST_CAPACITY - 1);
  EXPECT_EQ(199, list.element(0).time);
  EXPECT_EQ(static_cast<size_t>(VALUE_LIST_CAPACITY), list.slots.size());
}

TEST(ValueList, StartValuesByTime) {
  ValueList list;
  allocValueList(list, 2);
  add(list, 0.0, 1.0);
  add(list, 0.1, 3.0);
  add(list, 0.2, 3.0);  // equal values: no extrapolation of that entry
  struct Case {
    double time;
    double extrapolated0;
    double old0;
  };
  const Case cases[] = {
      {0.1, 3.0, 3.0},    // a stored time: that solution
      {0.3, 3.0, 3.0},    // after the newest: line through two equal values
      {0.15, 4.0, 3.0},   // between 0.1 and 0.2: the line through 0.1 and the older 0.0
      {-1.0, 1.0, 1.0},   // older than all: the oldest solution in both
  };
  for (const Case& c : cases) {
    double extrapolated[2] = {0, 0};
    double old[2] = {0, 0};
    getValues(list, c.time, extrapolated, old);
    EXPECT_NEAR(c.extrapolated0, extrapolated[0], 1e-14) << "time " << c.time;
    EXPECT_DOUBLE_EQ(c.old0, old[0]) << "time " << c.time;
  }
  EXPECT_DOUBLE_EQ(7.0, extrapolateValues(0.3, 5.0, 0.2, 3.0, 0.1));
  EXPECT_DOUBLE_EQ(5.0, extrapolateValues(0.3, 5.0, 0.2, 3.0, 0.2));  // same times: the first value
}

TEST(ValueList, CleanByTimeLeavesOneElement) {
  ValueList list;
  allocValueList(list, 2);
  for (double t : {0.1, 0.2, 0.3}) add(list, t, t);
  cleanValueListbyTime(list, 0.25);
  EXPECT_EQ((std::vector<double>{0.2}), times(list));
  for (double t : {0.3, 0.4}) add(list, t, t);
  cleanValueListbyTime(list, 0.05);  // all newer: the oldest stays
  EXPECT_EQ((std::vector<double>{0.2}), times(list));
}

class ValueListErrors : public SolverTest {};

TEST_F(ValueListErrors, GetValuesOnAnEmptyListThrows) {
  ValueList list;
  allocValueList(list, 1);
  double a = 0, b = 0;
  EXPECT_FALSE(runGuarded([&] { getValues(list, 0.0, &a, &b); }));
  EXPECT_TRUE(logged("getValues failed, no elements"));
}

}  // namespace
