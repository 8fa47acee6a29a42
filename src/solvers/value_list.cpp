/*
 * Keeps a bounded history of solutions and extrapolates from it. A list is a pool of slots plus
 * `order`, a permutation of slot indices: its first `length` entries are the live elements, front
 * first, and the rest are free slots. Insertion, removal and trimming therefore move indices or
 * change `length`, not the stored arrays. addListValues writes a solution and trims, getValues
 * walks from the front and uses one or two elements, and cleanValueListbyTime reduces the list to
 * a single element.
 */
#include "solvers/value_list.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace {

// Absolute tolerance shared by addListValues and getValues, so a time close enough to overwrite
// the newest element also matches it on lookup.
constexpr double kSameTime = 1e-12;

void dumpValues(int size, double time, const double* values) {
  if (!streamOn(LOG_NLS_EXTRAPOLATE)) return;
  infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Element(size %d) at time %g ", size, time);
  for (int i = 0; i < size; ++i) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, " oldValues[%d] = %g", i, values[i]);
  messageClose(LOG_NLS_EXTRAPOLATE);
}

// `values` only grows, so it may be longer than `size`; entries past `size` are left from earlier
// use and must not be read.
void copyInto(ValueElement& slot, int size, double time, const double* values) {
  if (static_cast<int>(slot.values.size()) < size) slot.values.resize(size);  // only when set up too small
  slot.time = time;
  slot.size = size;
  std::copy(values, values + size, slot.values.begin());
}

// Puts a new element in front, reusing a free slot.
void pushFront(ValueList& list, int size, double time, const double* values) {
  if (list.length == static_cast<int>(list.slots.size())) {  // not set up, or set up too small
    list.slots.emplace_back();
    list.order.push_back(static_cast<int>(list.slots.size()) - 1);
  }
  // The first free slot becomes the front one: with order [2,0,1,3] and length 2, slot 1 is taken
  // and order becomes [1,2,0,3]. The shift overwrites order[length], so the index has to be read
  // before it.
  const int slot = list.order[list.length];
  std::copy_backward(list.order.begin(), list.order.begin() + list.length, list.order.begin() + list.length + 1);
  list.order[0] = slot;
  ++list.length;
  copyInto(list.slots[slot], size, time, values);
}

// Moves the front index just behind the live ones, where pushFront takes it next: [1,2,0,3] with
// length 3 becomes [2,0,1,3] with length 2. The list must not be empty, as nothing here checks it.
void removeFront(ValueList& list) {
  const int slot = list.order[0];
  std::copy(list.order.begin() + 1, list.order.begin() + list.length, list.order.begin());
  list.order[list.length - 1] = slot;
  --list.length;
}

void trim(ValueList& list) {
  if (list.length >= VALUE_LIST_CAPACITY) cleanValueList(list, VALUE_LIST_KEEP);
}

}  // namespace

void allocValueList(ValueList& list, int valueSize) {
  list.slots.assign(VALUE_LIST_CAPACITY, ValueElement{});
  for (ValueElement& slot : list.slots) {
    slot.size = valueSize;
    slot.values.assign(static_cast<size_t>(std::max(valueSize, 0)), 0.0);
  }
  // Each slot needs exactly one entry in `order`; a duplicate would let two elements share
  // storage.
  list.order.resize(VALUE_LIST_CAPACITY);
  for (int i = 0; i < VALUE_LIST_CAPACITY; ++i) list.order[i] = i;
  list.length = 0;
}

void freeValueList(ValueList& list) {
  list.slots = {};
  list.order = {};
  list.length = 0;
}

ValueElement createValueElement(int size, double time, const double* values) {
  ValueElement element;
  element.time = time;
  element.size = size;
  element.values.assign(values, values + size);
  if (streamOn(LOG_NLS_EXTRAPOLATE)) {
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Create Element");
    printValueElement(element);
    messageClose(LOG_NLS_EXTRAPOLATE);
  }
  return element;
}

void addListElement(ValueList& list, const ValueElement& element) {
  addListValues(list, element.size, element.time, element.values.data());
}

void addListValues(ValueList& list, int size, double time, const double* values) {
  const bool log = streamOn(LOG_NLS_EXTRAPOLATE);
  if (log) {
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Create Element");
    dumpValues(size, time, values);
    messageClose(LOG_NLS_EXTRAPOLATE);
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Adding element in a list of size %d", list.length);
    dumpValues(size, time, values);
  }
  if (list.empty()) {
    if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "List is empty add just.");
    pushFront(list, size, time, values);
  } else {
    ValueElement& newest = list.slots[list.order[0]];
    // Only the front element is compared, and by distance, so an earlier time also goes in front:
    // the list follows insertion order, not sorted time. `newest` must not be used after
    // pushFront, which may reallocate the slots.
    if (std::fabs(newest.time - time) > kSameTime) {
      if (log) {
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "First Value list element is:");
        printValueElement(newest);
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "so new element is added before.");
      }
      pushFront(list, size, time, values);
    } else {
      if (log) {
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Search position of new element");
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Next node of list is element:");
        printValueElement(newest);
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "replace element.");
      }
      copyInto(newest, size, time, values);
    }
    // Cut back after either kind of insertion, so the list stays bounded however long the run.
    trim(list);
  }
  if (log) messageClose(LOG_NLS_EXTRAPOLATE);
}

// Equal times would divide by zero and equal values need no arithmetic, so both cases give value1.
// Otherwise 6 at time 3 and 4 at time 2 give (6 - 4) * ((4 - 2) / (3 - 2)) + 4 = 8 at time 4.
double extrapolateValues(double time, double value1, double time1, double value2, double time2) {
  if (value1 != value2 && time1 != time2) return (value1 - value2) * ((time - time2) / (time1 - time2)) + value2;
  return value1;
}

void getValues(const ValueList& list, double time, double* extrapolated, double* old) {
  const bool log = streamOn(LOG_NLS_EXTRAPOLATE);
  if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Get values for time %g in a list of size %d", time, list.length);
  if (list.empty()) {
    if (log) messageClose(LOG_NLS_EXTRAPOLATE);
    throwStreamPrint(nullptr, "getValues failed, no elements");
  }
  auto takeOld = [&](const ValueElement& e) {
    std::copy(e.values.begin(), e.values.begin() + e.size, extrapolated);
    std::copy(e.values.begin(), e.values.begin() + e.size, old);
    if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "take just old values.");
  };
  for (int i = 0; i < list.length; ++i) {
    const ValueElement& e = list.element(i);
    if (log) {
      infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Searching current element:");
      printValueElement(e);
    }
    if (std::fabs(e.time - time) <= kSameTime) {
      if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "take element with the same time.");
      takeOld(e);
      break;
    }
    // The first element older than `time` is the base and its successor the second point. For
    // times 5, 3, 2 and a request for 4, element 5 is passed over and the line runs through 3 and
    // 2.
    if (time > e.time) {
      if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "found element to use for extrapolation.");
      if (i + 1 == list.length) {
        takeOld(e);
        break;
      }
      const ValueElement& e2 = list.element(i + 1);
      if (log) {
        infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Use following elements for calculation:");
        printValueElement(e);
        printValueElement(e2);
      }
      // extrapolateValues for every value, with the time factor (the same for all) taken once.
      const bool sameTimes = e.time == e2.time;
      const double factor = sameTimes ? 0.0 : (time - e2.time) / (e.time - e2.time);
      // Only the size of `e` bounds the loop, so `e2` must hold at least as many values.
      for (int k = 0; k < e.size; ++k) {
        const double v1 = e.values[k], v2 = e2.values[k];
        extrapolated[k] = v1 != v2 && !sameTimes ? (v1 - v2) * factor + v2 : v1;
      }
      std::copy(e.values.begin(), e.values.begin() + e.size, old);
      break;
    }
    // No stored time matched or was older than the request, so the last element serves for both
    // outputs.
    if (i + 1 == list.length) {
      if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "reached end of list.");
      takeOld(e);
    }
  }
  if (log) messageClose(LOG_NLS_EXTRAPOLATE);
}

// Only `length` changes, so dropped slots keep their arrays for reuse. A negative `keep` counts as
// 0, and one above `length` changes nothing.
void cleanValueList(ValueList& list, int keep) {
  keep = std::max(keep, 0);
  if (keep > 0 && streamOn(LOG_NLS_EXTRAPOLATE)) {
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "cleanValueList length: %d", list.length);
  }
  if (list.length > keep) list.length = keep;  // the slots behind stay in `order` as free slots
}

void cleanValueListbyTime(ValueList& list, double time) {
  if (list.empty()) return;
  const bool log = streamOn(LOG_NLS_EXTRAPOLATE);
  printValuesListTimes(list);
  // Drops front elements newer than `time`, then cuts to the first that is not: times 5, 3, 2 with
  // time 4 leave only 3. Stopping at length 1 keeps the last element even if it is newer than
  // `time`.
  while (list.length > 1) {
    const ValueElement& newest = list.element(0);
    if (time >= newest.time) {
      cleanValueList(list, 1);
      if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "New list length %d: ", list.length);
      printValuesListTimes(list);
      if (log) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Done!");
      return;
    }
    if (log) {
      infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "cleanValueListbyTime %g check element: ", time);
      printValueElement(newest);
    }
    removeFront(list);
  }
}

void printValuesListTimes(const ValueList& list) {
  if (!streamOn(LOG_NLS_EXTRAPOLATE)) return;
  infoStreamPrint(LOG_NLS_EXTRAPOLATE, 1, "Print all elements");
  if (list.empty()) infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "List is empty!");
  for (int i = 0; i < list.length; ++i) {
    infoStreamPrint(LOG_NLS_EXTRAPOLATE, 0, "Element %d at time %g", i, list.element(i).time);
  }
  messageClose(LOG_NLS_EXTRAPOLATE);
}

void printValueElement(const ValueElement& element) { dumpValues(element.size, element.time, element.values.data()); }
