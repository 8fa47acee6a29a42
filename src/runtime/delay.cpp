// Delay buffers: the generated code stores every delay expression's value per step, and reads
// the value it had a given time ago, interpolated linearly between the stored neighbours.
#include "runtime/delay.h"

#include <cstring>

#include "base/log.h"
#include "runtime/ring_buffer.h"

namespace {

// The layout of one ring element. The rings are allocated in data_struc.cpp with an element size
// of two doubles, so a new field here needs a matching change there.
struct DelayItem {
  double time;
  double value;
};

// Returns a copy of the bytes, so the item stays usable after the ring is appended to or
// shortened.
DelayItem itemAt(RingBuffer* ring, int i) {
  DelayItem item;
  std::memcpy(&item, getRingData(ring, i), sizeof item);
  return item;
}

constexpr double kMachineEpsilon = 2.220446049250313e-16;

}  // namespace

// Binary search that needs times in ascending order and at least one item, since the loop body
// reads before it tests. For times 0, 1, 2, 3 and t = 1.5 it probes position 2 (too late, hi = 2),
// then 1 (lo = 1), and returns 1.
int findTime(double t, RingBuffer* ring) {
  infoStreamPrint(LOG_EVENTS_V, 0, "findTime %e", t);
  int lo = 0;
  int hi = ringBufferLength(ring);
  double tm = 0.0;
  do {
    const int mid = (lo + hi) / 2;
    tm = itemAt(ring, mid).time;
    infoStreamPrint(LOG_EVENTS_V, 0, "time(%d, %d)[%d] = %e", lo, hi, mid, tm);
    // An equal time also takes this branch, so lo already stands on the match when the loop ends
    // early.
    if (!(tm > t)) {
      lo = mid;
    } else {
      hi = mid;
    }
  } while (tm != t && hi > lo + 1);
  infoStreamPrint(LOG_EVENTS_V, 0, "return time[%d, %d] = %e", lo, hi, tm);
  return lo;
}

// Appends the pair and then drops history that is no longer needed. maxDelay decides what is
// dropped, so it must cover the longest delay that will be read back; delay is only logged.
void storeDelayedExpression(RuntimeData* data, ThreadData* threadData, int exprNumber, double exprValue, double time,
                            double delay, double maxDelay) {
  if (exprNumber < 0 || exprNumber >= data->modelData->nDelayExpressions ||
      static_cast<size_t>(exprNumber) >= data->simulationInfo->delayRings.size()) {
    throwStreamPrint(threadData, "storeDelayedExpression: invalid expression number %d", exprNumber);
  }
  // Written as a negated comparison so that a NaN time is rejected as well.
  if (!(time >= data->simulationInfo->delayStartTime)) {
    throwStreamPrint(threadData, "storeDelayedExpression: time is smaller than starting time. Value ignored");
  }
  RingBuffer* ring = data->simulationInfo->delayRings[exprNumber].get();
  const DelayItem item{time, exprValue};
  // Appending before the search guarantees that findTime sees a ring with at least one item.
  appendRingData(ring, &item);
  infoStreamPrint(LOG_EVENTS_V, 0, "storeDelayed[%d] %g:%g position=%d", exprNumber, time, exprValue,
                  ringBufferLength(ring));

  // With times 0 to 5 stored, time = 5 and maxDelay = 1.5, the cut is about 3.5 and findTime
  // returns 3. Two items are removed and 2, 3, 4, 5 remain.
  const double cut = time - maxDelay + kMachineEpsilon;
  const int i = findTime(cut, ring);
  if (i > 0) {
    // Keep the item just before position i as the lower neighbour for interpolation.
    if (i - 1 > 0) dequeueNFirstRingDatas(ring, i - 1);
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: dequeueNFirstRingDatas[%d] %g = %g", i, cut, delay);
  }
}

// Looks up the value at time - delay. exprValue, the value at the present time, is the answer
// while there is no history, and the right end of the interpolation when the wanted time is later
// than the newest stored item.
double delayImpl(RuntimeData* data, ThreadData* threadData, int exprNumber, double exprValue, double time,
                 double delay) {
  infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: exprNumber = %d, exprValue = %g, time = %g, delayTime = %g",
                  exprNumber, exprValue, time, delay);
  if (exprNumber < 0 || exprNumber >= data->modelData->nDelayExpressions ||
      static_cast<size_t>(exprNumber) >= data->simulationInfo->delayRings.size()) {
    throwStreamPrint(threadData, "invalid exprNumber = %d", exprNumber);
  }
  RingBuffer* ring = data->simulationInfo->delayRings[exprNumber].get();
  const double startTime = data->simulationInfo->delayStartTime;

  if (time <= startTime) {
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: Entered at time < starting time: %g.", exprValue);
    return exprValue;
  }
  if (delay < 0) throwStreamPrint(threadData, "Negative delay requested %g", delay);

  const int n = ringBufferLength(ring);
  if (n == 0) {
    infoStreamPrint(LOG_EVENTS, 0, "delayImpl: Missing initial value, using argument value %g instead.", exprValue);
    return exprValue;
  }
  // The wanted time lies at or before the start, so the oldest stored value stands in. With start
  // 0 and delay 2 this holds up to time 2.
  if (time <= startTime + delay) {
    const double y = itemAt(ring, 0).value;
    infoStreamPrint(LOG_EVENTS_V, 0, "findTime: time <= tStart + delayTime: [%d] = %g", exprNumber, y);
    return y;
  }
  // A NaN delay passes both comparisons above and is caught only by this negated form.
  if (!(delay >= 0)) throwStreamPrint(threadData, "Negative delay requested: delayTime = %g", delay);

  const double tD = time - delay;
  DelayItem lower{};
  DelayItem upper{};
  const DelayItem newest = itemAt(ring, n - 1);
  // Nothing is stored after the wanted time, so the present value closes the interval. With newest
  // item (4, 10), time 5, exprValue 20 and delay 0.25, the wanted time is 4.75 and the result
  // 17.5.
  if (tD > newest.time) {
    lower = newest;
    upper = DelayItem{time, exprValue};
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: find the row  %g = %g", tD, lower.time);
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: times %g and %g", lower.time, time);
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: values %g and  %g", lower.value, exprValue);
  } else {
    const int k = findTime(tD, ring);
    lower = itemAt(ring, k);
    // The found item is the last one, so there is no upper neighbour to read.
    if (k + 1 == n) return lower.value;
    upper = itemAt(ring, k + 1);
  }

  if (lower.time == tD) {
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: Exact match at %g = %g", tD, lower.value);
    return lower.value;
  }
  // Reached with delay 0 when the newest item is older than time: the upper point is then the
  // present one and exprValue comes back unchanged.
  if (upper.time == tD) {
    infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: Exact match at %g = %g", tD, upper.value);
    return upper.value;
  }
  // Each value is weighted by the distance to the opposite point. When the wanted time lies
  // strictly between the two stored times, the divisor is positive.
  const double r = ((tD - lower.time) * upper.value + (upper.time - tD) * lower.value) / (upper.time - lower.time);
  infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: Linear interpolation of %g between %g and %g", tD, lower.time,
                  upper.time);
  infoStreamPrint(LOG_EVENTS_V, 0, "delayImpl: Linear interpolation of %g value: %g and %g = %g", tD, lower.value,
                  upper.value, r);
  return r;
}
