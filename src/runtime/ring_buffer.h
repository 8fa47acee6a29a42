// Circular buffer of fixed-size items copied by value.
#pragma once

#include <memory>

#include "base/runtime_data.h"

// The caller owns the ring through a unique_ptr, appends at the end, reads by logical index and
// drops from the front; growth invalidates pointers obtained from getRingData.
std::unique_ptr<RingBuffer> allocRingBuffer(int bufferSize, int itemSize);
void freeRingBuffer(std::unique_ptr<RingBuffer>& ring);
void appendRingData(RingBuffer* ring, const void* item);
void* getRingData(RingBuffer* ring, int i);
void expandRingBuffer(RingBuffer* ring);
void dequeueNFirstRingDatas(RingBuffer* ring, int k);
int ringBufferLength(const RingBuffer* ring);
void rotateRingBuffer(RingBuffer* ring, int k, void** lookup);
void infoRingBuffer(const RingBuffer* ring);
