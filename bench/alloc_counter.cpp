#include "alloc_counter.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> releases{0};
inline void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
inline void countRelease() { releases.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count_, std::size_t size) {
  count();
  return __libc_calloc(count_, size);
}

// realloc releases the old block (if any) and, unless the new size is 0, allocates a new one.
void* realloc(void* pointer, std::size_t size) {
  if (size != 0) count();
  if (pointer != nullptr) countRelease();
  return __libc_realloc(pointer, size);
}

void free(void* pointer) {
  if (pointer != nullptr) countRelease();
  __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  count();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) {
  count();
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) {
  count();
  return __libc_pvalloc(size);
}

}  // extern "C"

namespace zarnivo::bench {

std::uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }
std::uint64_t releaseCount() { return releases.load(std::memory_order_relaxed); }

long residentKiB() {
  malloc_trim(0);
  long pages = 0, resident = 0, shared = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int read = std::fscanf(f, "%ld %ld %ld", &pages, &resident, &shared);
  std::fclose(f);
  if (read != 3) return -1;
  // Resident pages backed by files (code of the program and its libraries, faulted in when first
  // run) are left out: what remains is the process's own memory.
  return (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace zarnivo::bench
