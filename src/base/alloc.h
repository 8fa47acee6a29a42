// The allocation interface (ten operations) and the memory pool behind it. The pool is per
// instance: pool operations work on the pool of the ThreadData bound to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct ThreadData;

struct AllocInterface {
  void (*init)(void);
  void* (*malloc)(size_t n);
  void* (*malloc_atomic)(size_t n);
  void* (*malloc_uncollectable)(size_t n);
  char* (*malloc_strdup)(const char* s);
  void (*collect_a_little)(void);
  void* (*calloc)(size_t nmemb, size_t size);
  void (*free_uncollectable)(void* p);
  void* (*malloc_string)(size_t n);
  void (*free_string)(void* p);
};

extern AllocInterface krc_alloc_interface;
extern const AllocInterface krc_alloc_interface_pooled;

// Per-instance pool (opaque), held by ThreadData::memoryPool. The functions without arguments
// work on the pool of the ThreadData bound to the calling thread; with no binding they use one
// process-wide fallback pool. pool_malloc returns zero-filled memory, or null when out of memory.
struct MemoryPool;
void pool_init(void);
void* pool_malloc(size_t n);
void pool_free_extra_list(void);
void free_memory_pool(void);

// The same operations on the pool of one instance (created on first use).
void pool_init(ThreadData* threadData);
void* pool_malloc(ThreadData* threadData, size_t n);
void pool_free_extra_list(ThreadData* threadData);
void releaseMemoryPool(ThreadData* threadData);  // releases the pool of this instance only

// Size of the first block of a pool and of the block pool_init creates.
inline constexpr size_t POOL_INITIAL_BLOCK_SIZE = 0x200000;

// Shape of a pool, for diagnostics and tests.
struct MemoryPoolInfo {
  size_t blocks = 0;       // blocks held (current one included)
  size_t currentSize = 0;  // bytes in the current block
  size_t currentUsed = 0;  // bytes handed out from the current block
};
MemoryPoolInfo memoryPoolInfo(const ThreadData* threadData);  // null: the fallback pool

// One zero-filled block of n bytes from the system allocator (release with free_uncollectable).
void* malloc_zero(size_t n);
// nmemb zero-filled objects of `size` bytes from the system allocator, null on overflow or when out
// of memory; and its release. The unit's own memory where an importer gives none.
void* zeroedArray(size_t nmemb, size_t size);
void systemFree(void* p);

double* real_alloc(size_t n);
int64_t* integer_alloc(size_t n);
signed char* boolean_alloc(size_t n);
void** string_alloc(size_t n);
size_t* size_alloc(size_t n);
size_t* index_alloc(size_t n);
void* generic_alloc(size_t n, size_t size);
