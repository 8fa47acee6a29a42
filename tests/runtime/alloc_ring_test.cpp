// The memory pool, the allocation interface and the ring buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "base/alloc.h"
#include "runtime/ring_buffer.h"
#include "support.h"

using namespace rt_test;

// The pool hands out addresses from one block. A one-byte request takes 8 bytes, so two of them
// lie 8 apart and count as 16 used.
TEST(MemoryPool, RoundsToEightAndGrowsByOneAndAHalfToAPowerOfTwo) {
  ThreadData td;
  pool_init(&td);
  EXPECT_EQ(memoryPoolInfo(&td).currentSize, POOL_INITIAL_BLOCK_SIZE);
  auto* first = static_cast<unsigned char*>(pool_malloc(&td, 1));
  auto* second = static_cast<unsigned char*>(pool_malloc(&td, 1));
  EXPECT_EQ(second - first, 8);
  EXPECT_EQ(memoryPoolInfo(&td).currentUsed, 16u);

  // Leave 96 bytes free; 100 bytes (rounded to 104) then need a new block: 2 MiB * 1.5 + 104 -> 4 MiB.
  ASSERT_NE(pool_malloc(&td, POOL_INITIAL_BLOCK_SIZE - 16 - 96), nullptr);
  // The rounded 104 bytes do not fit into the 96 left, and a request is not split across blocks.
  auto* big = static_cast<unsigned char*>(pool_malloc(&td, 100));
  ASSERT_NE(big, nullptr);
  const MemoryPoolInfo info = memoryPoolInfo(&td);
  EXPECT_EQ(info.blocks, 2u);
  EXPECT_EQ(info.currentSize, 4u * 1024 * 1024);
  // The count covers the newest block alone. Bytes used in the older block are not added, so 104
  // is the whole figure.
  EXPECT_EQ(info.currentUsed, 104u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(big[i], 0);

  first[0] = 7;  // the older block is still alive until the collect step
  // This drops the older block and keeps the newest, so first and second must not be touched from
  // here on.
  pool_free_extra_list(&td);
  EXPECT_EQ(memoryPoolInfo(&td).blocks, 1u);
  EXPECT_EQ(memoryPoolInfo(&td).currentUsed, 104u);
}

// Neither instance calls pool_init first: the first pool_malloc on a ThreadData creates its pool.
TEST(MemoryPool, InstancesHaveSeparatePools) {
  ThreadData a, b;
  auto* textA = static_cast<char*>(pool_malloc(&a, 16));
  auto* textB = static_cast<char*>(pool_malloc(&b, 16));
  std::strcpy(textA, "instance a");
  std::strcpy(textB, "instance b");
  releaseMemoryPool(&a);
  EXPECT_EQ(memoryPoolInfo(&a).blocks, 0u);
  EXPECT_STREQ(textB, "instance b");  // under the address sanitizer a shared pool would fail here
  pool_init(&b);                      // an existing pool keeps its block and contents
  EXPECT_STREQ(textB, "instance b");
  EXPECT_EQ(memoryPoolInfo(&b).blocks, 1u);
}

// BoundThread makes its own threadData the target of the calls that take no ThreadData, which is
// why usage is read from bound.threadData.
TEST(MemoryPool, BoundFunctionsUseTheBoundInstanceAndOverflowIsRefused) {
  BoundThread bound;
  void* p = pool_malloc(24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memoryPoolInfo(&bound.threadData).currentUsed, 24u);
  // Rounding these two sizes up to a multiple of 8 would wrap around to 0, so they must be refused
  // before rounding.
  EXPECT_EQ(pool_malloc(std::numeric_limits<size_t>::max()), nullptr);
  EXPECT_EQ(pool_malloc(std::numeric_limits<size_t>::max() - 3), nullptr);
  EXPECT_EQ(real_alloc(std::numeric_limits<size_t>::max() / 4), nullptr);  // n * 8 overflows
  EXPECT_EQ(generic_alloc(std::numeric_limits<size_t>::max(), 2), nullptr);
  auto* reals = real_alloc(3);
  ASSERT_NE(reals, nullptr);
  // 24 bytes plus 3 reals of 8 bytes make 48, which also shows that the refused requests left the
  // usage alone.
  EXPECT_EQ(memoryPoolInfo(&bound.threadData).currentUsed, 48u);
  free_memory_pool();
  EXPECT_EQ(memoryPoolInfo(&bound.threadData).blocks, 0u);
}

TEST(AllocInterface, SystemSlotsAndZeroedAllocation) {
  auto* zeroed = static_cast<unsigned char*>(krc_alloc_interface.calloc(4, 8));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  krc_alloc_interface.free_uncollectable(zeroed);
  // The product of count and size does not fit into size_t, so the result must be null instead of
  // a block that is too small.
  EXPECT_EQ(krc_alloc_interface.calloc(std::numeric_limits<size_t>::max(), 16), nullptr);
  char* copy = krc_alloc_interface.malloc_strdup("text");
  EXPECT_STREQ(copy, "text");
  krc_alloc_interface.free_string(copy);
}

// ---- ring buffer ----

namespace {
// The index is logical: 0 is the oldest element, wherever it lies in the buffer.
int itemAt(RingBuffer* ring, int i) {
  int value;
  std::memcpy(&value, getRingData(ring, i), sizeof value);
  return value;
}
// The ring gets the address of a parameter that dies on return, so the tests rely on it copying
// the element.
void append(RingBuffer* ring, int value) { appendRingData(ring, &value); }
}  // namespace

TEST(RingBuffer, ZeroSizeBecomesOneSlotAndGrowsKeepingOrder) {
  auto ring = allocRingBuffer(0, sizeof(int));
  EXPECT_EQ(ring->bufferSize, 1);
  append(ring.get(), 10);
  append(ring.get(), 20);
  EXPECT_EQ(ring->bufferSize, 2);
  EXPECT_EQ(itemAt(ring.get(), 0), 10);
  EXPECT_EQ(itemAt(ring.get(), 1), 20);
  // Growth of a wrapped ring copies in logical order.
  dequeueNFirstRingDatas(ring.get(), 1);
  // The ring has two slots and holds 20, so 30 fills it by wrapping into the freed slot and 40
  // forces it to grow.
  append(ring.get(), 30);
  append(ring.get(), 40);
  EXPECT_EQ(ringBufferLength(ring.get()), 3);
  EXPECT_EQ(itemAt(ring.get(), 0), 20);
  EXPECT_EQ(itemAt(ring.get(), 2), 40);
}

TEST(RingBuffer, RotateAndNegativeIndices) {
  auto ring = allocRingBuffer(3, sizeof(int));
  for (int v : {1, 2, 3}) append(ring.get(), v);
  EXPECT_EQ(itemAt(ring.get(), -1), 3);
  EXPECT_EQ(itemAt(ring.get(), -2), 2);
  void* lookup[3];
  // Rotating by one turns 1, 2, 3 into 3, 1, 2 and fills lookup with the element addresses in the
  // new order.
  rotateRingBuffer(ring.get(), 1, lookup);
  EXPECT_EQ(itemAt(ring.get(), 0), 3);  // the former last element leads
  EXPECT_EQ(itemAt(ring.get(), 1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup[i], getRingData(ring.get(), i));
}

TEST(RingBuffer, MisuseThrows) {
  BoundThread bound;
  MessageRecorder recorder;
  auto ring = allocRingBuffer(3, sizeof(int));
  EXPECT_TRUE(bound.unwinds([&] { getRingData(ring.get(), 0); }));
  EXPECT_EQ(recorder.last(), "empty RingBuffer");
  for (int v : {1, 2, 3}) append(ring.get(), v);
  // With three elements the largest accepted count is 2, so a dequeue cannot empty the ring.
  EXPECT_TRUE(bound.unwinds([&] { dequeueNFirstRingDatas(ring.get(), 3); }));
  EXPECT_EQ(recorder.last(), "index [3] out of range [0:2]");
  EXPECT_TRUE(bound.unwinds([&] { getRingData(ring.get(), -3); }));
  EXPECT_EQ(recorder.last(), "index [-3] out of range [-2:2]");
  EXPECT_TRUE(bound.unwinds([&] { rotateRingBuffer(ring.get(), 3, nullptr); }));
  EXPECT_EQ(recorder.last(), "index [3] out of range [0:2]");
}

TEST(RingBuffer, InfoBlockOnlyOnLogUtil) {
  MessageRecorder recorder;
  auto ring = allocRingBuffer(4, 16);
  infoRingBuffer(ring.get());
  EXPECT_TRUE(recorder.messages().empty());
  useStream[LOG_UTIL] = 1;
  infoRingBuffer(ring.get());
  ASSERT_EQ(recorder.messages().size(), 5u);
  EXPECT_EQ(recorder.messages()[0].text, "RingBuffer-Info");
  EXPECT_EQ(recorder.messages()[4].text, "bufferSize: 4 [number of elements which could be stored in buffer]");
}

// The workers run in a child process so that the test can read everything they print from run.out.
TEST(Concurrency, TwoInstancesOnTwoThreadsKeepTheirPoolsTargetsAndLines) {
  const ChildRun run = runInChild([] {
    bool ok[2] = {false, false};
    // Each worker writes its own element of ok, and the elements are read after both joins, so no
    // lock is needed.
    auto worker = [&ok](int id) {
      BoundThread bound;
      bool good = true;
      for (int i = 0; i < 500; ++i) {
        auto* block = static_cast<unsigned char*>(pool_malloc(64));
        std::memset(block, id + 1, 64);
        if (!bound.unwinds([&] { throwStreamPrint(nullptr, "thread %d iteration %d", id, i); })) good = false;
        // The fill value is 1 in one thread and 2 in the other, so a block shared between the
        // pools would show up here.
        for (int k = 0; k < 64; ++k) good = good && block[k] == id + 1;
      }
      // 500 blocks of 64 bytes are 32000, far below the initial block size, so one block holds
      // them and currentUsed counts them all.
      good = good && memoryPoolInfo(&bound.threadData).currentUsed == 500 * 64;
      ok[id] = good;
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    CHILD_REQUIRE(ok[0] && ok[1]);
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Every message arrives as one whole line.
  std::istringstream lines(run.out);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    ++count;
    EXPECT_EQ(text.rfind("assert            | debug   | thread ", 0), 0u) << text;
  }
  EXPECT_EQ(count, 1000);
}
