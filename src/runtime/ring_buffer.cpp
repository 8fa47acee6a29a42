// Circular buffer of fixed-size items copied by value. Logical element i lives in slot
// (firstElement + i) mod bufferSize; the storage doubles when an append finds it full.
#include "runtime/ring_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "base/log.h"

namespace {

// Keeps items as raw bytes in one vector and reaches them by logical position, wrapped around the
// end: with firstElement 6 and bufferSize 8, element 3 lies in slot 1. Appending writes behind the
// last element, dequeuing moves firstElement forward, and rotating moves it back. Growth replaces
// the storage, so addresses handed out earlier do not survive it.
unsigned char* slotAddress(RingBuffer* ring, int64_t logical) {
  const int64_t slot = (ring->firstElement + logical) % ring->bufferSize;
  return ring->buffer.data() + slot * ring->itemSize;
}

void requireElements(const RingBuffer* ring) {
  if (ring->nElements == 0) throwStreamPrint(nullptr, "empty RingBuffer");
}

}  // namespace

std::unique_ptr<RingBuffer> allocRingBuffer(int bufferSize, int itemSize) {
  try {
    auto ring = std::make_unique<RingBuffer>();
    ring->itemSize = itemSize > 0 ? itemSize : 0;
    // A capacity of at least 1 keeps the modulo in slotAddress defined and gives doubling
    // something to start from.
    ring->bufferSize = bufferSize > 0 ? bufferSize : 1;
    ring->buffer.assign(static_cast<size_t>(ring->bufferSize) * static_cast<size_t>(ring->itemSize), 0);
    return ring;
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "out of memory");
  }
}

void freeRingBuffer(std::unique_ptr<RingBuffer>& ring) { ring.reset(); }

void expandRingBuffer(RingBuffer* ring) {
  // Checked before doubling, because the new size would overflow int.
  if (ring->bufferSize > std::numeric_limits<int>::max() / 2) throwStreamPrint(nullptr, "out of memory");
  const int newSize = 2 * ring->bufferSize;
  std::vector<unsigned char> storage;
  try {
    storage.assign(static_cast<size_t>(newSize) * static_cast<size_t>(ring->itemSize), 0);
  } catch (const std::bad_alloc&) {
    throwStreamPrint(nullptr, "out of memory");
  }
  // Copies in logical order, which unwraps the ring, so element 0 lands in slot 0. The ring's own
  // fields must stay unchanged until the copy is done, since slotAddress reads them.
  for (int i = 0; i < ring->nElements; ++i) {
    std::memcpy(storage.data() + static_cast<size_t>(i) * ring->itemSize, slotAddress(ring, i), ring->itemSize);
  }
  ring->buffer.swap(storage);
  ring->bufferSize = newSize;
  ring->firstElement = 0;
}

void appendRingData(RingBuffer* ring, const void* item) {
  if (ring->nElements >= ring->bufferSize) expandRingBuffer(ring);
  std::memcpy(slotAddress(ring, ring->nElements), item, ring->itemSize);
  ring->nElements++;
}

void* getRingData(RingBuffer* ring, int i) {
  requireElements(ring);
  // With three elements the valid range is -2 to 2: both -1 and 2 give the last element, -2 gives
  // element 1, and the first is reachable only as 0.
  if (i <= -ring->nElements || i >= ring->nElements) {
    throwStreamPrint(nullptr, "index [%d] out of range [%d:%d]", i, 1 - ring->nElements, ring->nElements - 1);
  }
  // Negative indices count from the end.
  const int logical = i < 0 ? ring->nElements + i : i;
  return slotAddress(ring, logical);
}

void dequeueNFirstRingDatas(RingBuffer* ring, int k) {
  requireElements(ring);
  // k must stay below the element count, so at least one element remains.
  if (k < 0 || k >= ring->nElements) {
    throwStreamPrint(nullptr, "index [%d] out of range [%d:%d]", k, 0, ring->nElements - 1);
  }
  ring->firstElement = (ring->firstElement + k) % ring->bufferSize;
  ring->nElements -= k;
}

int ringBufferLength(const RingBuffer* ring) { return ring->nElements; }

void rotateRingBuffer(RingBuffer* ring, int k, void** lookup) {
  requireElements(ring);
  if (k < 0 || k >= ring->nElements) {
    throwStreamPrint(nullptr, "index [%d] out of range [%d:%d]", k, 0, ring->nElements - 1);
  }
  // Adding k times (bufferSize - 1) steps back k slots without a negative operand: size 8, first 2
  // and k 3 give 23 mod 8 = 7. The 64-bit product avoids overflow.
  const int64_t shifted = ring->firstElement + static_cast<int64_t>(k) * (ring->bufferSize - 1);
  ring->firstElement = static_cast<int>(shifted % ring->bufferSize);
  if (lookup != nullptr) {
    // The table needs room for nElements addresses.
    for (int i = 0; i < ring->nElements; ++i) lookup[i] = slotAddress(ring, i);
  }
}

void infoRingBuffer(const RingBuffer* ring) {
  if (!streamOn(LOG_UTIL)) return;
  infoStreamPrint(LOG_UTIL, 1, "RingBuffer-Info");
  infoStreamPrint(LOG_UTIL, 0, "itemSize: %d [size of one item in bytes]", ring->itemSize);
  infoStreamPrint(LOG_UTIL, 0, "firstElement: %d [position of first element in buffer]", ring->firstElement);
  infoStreamPrint(LOG_UTIL, 0, "nElements: %d [number of elements in buffer]", ring->nElements);
  infoStreamPrint(LOG_UTIL, 0, "bufferSize: %d [number of elements which could be stored in buffer]",
                  ring->bufferSize);
  messageClose(LOG_UTIL);
}
