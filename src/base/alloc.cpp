// The allocation interface and the memory pool behind it.
//
// Every instance has its own pool, held by its ThreadData: blocks are handed out front to back
// and never released one allocation at a time; a full block is followed by a larger one, and the
// collect step drops the blocks behind the current one. Releasing one instance's pool leaves all
// others intact. Code that runs with no ThreadData bound uses one shared fallback pool.
#include "base/alloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <atomic>
#include <mutex>
#include <new>

#include "base/thread_data.h"

namespace {

struct FreeDeleter {
  void operator()(unsigned char* memory) const { std::free(memory); }
};

struct PoolBlock {
  std::unique_ptr<unsigned char, FreeDeleter> memory;
  size_t used = 0;
  size_t size = 0;
  std::unique_ptr<PoolBlock> previous;

  ~PoolBlock() {
    // Unlink the chain iteratively so a long history cannot exhaust the stack.
    std::unique_ptr<PoolBlock> next = std::move(previous);
    while (next) next = std::move(next->previous);
  }
};

// Smallest power of two not below n; 0 when that does not fit in size_t.
size_t nextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) {
    if (p > std::numeric_limits<size_t>::max() / 2) return 0;
    p <<= 1;
  }
  return p;
}

template <class T>
std::unique_ptr<T> makeOrNull() {
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<PoolBlock> newBlock(size_t size) {
  std::unique_ptr<PoolBlock> block = makeOrNull<PoolBlock>();
  if (!block) return nullptr;
  block->memory.reset(static_cast<unsigned char*>(std::calloc(size, 1)));
  if (!block->memory) return nullptr;
  block->size = size;
  return block;
}

}  // namespace

struct MemoryPool {
  std::mutex mutex;
  std::unique_ptr<PoolBlock> current;
  // Whether `current` has older blocks behind it; written under the mutex, read without it so that
  // the collect step after every call costs nothing when there is nothing to drop.
  std::atomic<bool> hasOlderBlocks{false};

  // Takes n bytes (already rounded) from the pool, growing it when the current block is full.
  void* take(size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!current) {
      current = newBlock(POOL_INITIAL_BLOCK_SIZE);
      if (!current) return nullptr;
    }
    if (current->size - current->used < n) {
      const size_t previousSize = current->size;
      const size_t grown = previousSize + previousSize / 2;
      if (grown < previousSize || grown > std::numeric_limits<size_t>::max() - n) return nullptr;
      const size_t size = nextPowerOfTwo(grown + n);
      if (size == 0) return nullptr;
      std::unique_ptr<PoolBlock> block = newBlock(size);
      if (!block) return nullptr;
      block->previous = std::move(current);
      current = std::move(block);
      hasOlderBlocks.store(true, std::memory_order_release);
    }
    unsigned char* address = current->memory.get() + current->used;
    current->used += n;
    std::memset(address, 0, n);
    return address;
  }

  void dropOlderBlocks() {
    if (!hasOlderBlocks.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (current) current->previous.reset();
    hasOlderBlocks.store(false, std::memory_order_release);
  }

  void releaseAll() {
    std::lock_guard<std::mutex> lock(mutex);
    current.reset();
    hasOlderBlocks.store(false, std::memory_order_release);
  }
};

void MemoryPoolDeleter::operator()(MemoryPool* pool) const { std::default_delete<MemoryPool>()(pool); }

namespace {

MemoryPool fallbackPool;

MemoryPool* poolOf(ThreadData* threadData) {
  if (threadData == nullptr) return &fallbackPool;
  if (!threadData->memoryPool) {
    threadData->memoryPool.reset(makeOrNull<MemoryPool>().release());
  }
  return threadData->memoryPool.get();
}

}  // namespace

void pool_init(ThreadData* threadData) {
  MemoryPool* pool = poolOf(threadData);
  if (pool == nullptr) return;
  // A pool that already has a block keeps it: its memory may still be referenced.
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (!pool->current) pool->current = newBlock(POOL_INITIAL_BLOCK_SIZE);
}

void* pool_malloc(ThreadData* threadData, size_t n) {
  if (n > std::numeric_limits<size_t>::max() - 7) return nullptr;
  n = (n + 7) & ~static_cast<size_t>(7);
  MemoryPool* pool = poolOf(threadData);
  return pool != nullptr ? pool->take(n) : nullptr;
}

void pool_free_extra_list(ThreadData* threadData) {
  if (threadData != nullptr && !threadData->memoryPool) return;
  poolOf(threadData)->dropOlderBlocks();
}

void releaseMemoryPool(ThreadData* threadData) {
  if (threadData == nullptr) {
    fallbackPool.releaseAll();
    return;
  }
  threadData->memoryPool.reset();
}

void pool_init(void) { pool_init(boundThreadData()); }
void* pool_malloc(size_t n) { return pool_malloc(boundThreadData(), n); }
void pool_free_extra_list(void) { pool_free_extra_list(boundThreadData()); }
void free_memory_pool(void) { releaseMemoryPool(boundThreadData()); }

MemoryPoolInfo memoryPoolInfo(const ThreadData* threadData) {
  MemoryPoolInfo info;
  MemoryPool* pool = threadData == nullptr ? &fallbackPool : threadData->memoryPool.get();
  if (pool == nullptr) return info;
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (pool->current) {
    info.currentSize = pool->current->size;
    info.currentUsed = pool->current->used;
  }
  for (const PoolBlock* block = pool->current.get(); block != nullptr; block = block->previous.get()) ++info.blocks;
  return info;
}

void* malloc_zero(size_t n) { return std::calloc(n == 0 ? 1 : n, 1); }

void* zeroedArray(size_t nmemb, size_t size) {
  if (size != 0 && nmemb > std::numeric_limits<size_t>::max() / size) return nullptr;
  return malloc_zero(nmemb * size);
}

void systemFree(void* p) { std::free(p); }

namespace {

void* systemMalloc(size_t n) { return std::malloc(n == 0 ? 1 : n); }
char* systemStrdup(const char* s) { return s != nullptr ? ::strdup(s) : nullptr; }
void* poolMallocBound(size_t n) { return pool_malloc(n); }
void poolInitBound() { pool_init(); }
void poolCollectBound() { pool_free_extra_list(); }

constexpr AllocInterface kPooledInterface = {
    poolInitBound, poolMallocBound, poolMallocBound, systemMalloc, systemStrdup,
    poolCollectBound, zeroedArray, systemFree, systemMalloc, systemFree,
};

// Multiplies with an overflow check; SIZE_MAX (which no allocator can satisfy) on overflow.
size_t bytesFor(size_t n, size_t size) {
  if (size != 0 && n > std::numeric_limits<size_t>::max() / size) return std::numeric_limits<size_t>::max();
  return n * size;
}

}  // namespace

AllocInterface krc_alloc_interface = kPooledInterface;
const AllocInterface krc_alloc_interface_pooled = kPooledInterface;

double* real_alloc(size_t n) { return static_cast<double*>(krc_alloc_interface.malloc_atomic(bytesFor(n, 8))); }
int64_t* integer_alloc(size_t n) { return static_cast<int64_t*>(krc_alloc_interface.malloc_atomic(bytesFor(n, 8))); }
signed char* boolean_alloc(size_t n) { return static_cast<signed char*>(krc_alloc_interface.malloc_atomic(n)); }
void** string_alloc(size_t n) { return static_cast<void**>(krc_alloc_interface.malloc(bytesFor(n, 8))); }
size_t* size_alloc(size_t n) { return static_cast<size_t*>(krc_alloc_interface.malloc(bytesFor(n, 8))); }
size_t* index_alloc(size_t n) { return static_cast<size_t*>(krc_alloc_interface.malloc(bytesFor(n, 8))); }
void* generic_alloc(size_t n, size_t size) { return krc_alloc_interface.malloc(bytesFor(n, size)); }
