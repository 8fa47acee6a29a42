// Earlier solutions of one nonlinear system, newest first, used to extrapolate start values.
// Element storage is preallocated and reused, so recording a solution allocates nothing once
// the list has reached its working length.
#pragma once

#include <vector>

struct ValueElement {
  double time = 0;
  int size = 0;
  std::vector<double> values;
};

struct ValueList {
  std::vector<ValueElement> slots;  // slots[order[i]] is the i-th newest element
  std::vector<int> order;
  int length = 0;
};
