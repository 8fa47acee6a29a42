// Delay buffers: per delay expression a history of (time, value) pairs, read back with linear
// interpolation.
#pragma once

#include "base/runtime_data.h"

void storeDelayedExpression(RuntimeData* data, ThreadData* threadData, int exprNumber, double exprValue, double time,
                            double delay, double maxDelay);
// Position in a non-empty history: an item with time exactly t, else the last item with time <= t,
// else 0.
int findTime(double t, RingBuffer* ring);
double delayImpl(RuntimeData* data, ThreadData* threadData, int exprNumber, double exprValue, double time,
                 double delay);
