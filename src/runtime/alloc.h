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

// Per-instance pool (opaque). Created on first use, released with releaseMemoryPool.
struct MemoryPool;
void pool_init(void);
void* pool_malloc(size_t n);
void pool_free_extra_list(void);
void free_memory_pool(void);
void releaseMemoryPool(ThreadData* threadData);  // releases the pool of one instance
void* malloc_zero(size_t n);

double* real_alloc(size_t n);
int64_t* integer_alloc(size_t n);
signed char* boolean_alloc(size_t n);
void** string_alloc(size_t n);
size_t* size_alloc(size_t n);
size_t* index_alloc(size_t n);
void* generic_alloc(size_t n, size_t size);
