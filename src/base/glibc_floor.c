/* The unit's own versions of the C library entry points that glibc only added after the oldest
 * version the Linux binary supports (2.28), for the static C++ runtime and unwinder linked into it
 * and for our own calls. Linked into Zarnivo.so only, where the link sees glibc as it was then. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

/* stat, fstat and lstat have been exported functions since glibc 2.33; before, libc_nonshared
 * turned them into these calls with the structure's version (1 on x86-64). */
extern int __xstat(int version, const char* path, struct stat* buffer);
extern int __fxstat(int version, int fd, struct stat* buffer);
extern int __lxstat(int version, const char* path, struct stat* buffer);

int stat(const char* path, struct stat* buffer) { return __xstat(1, path, buffer); }
int fstat(int fd, struct stat* buffer) { return __fxstat(1, fd, buffer); }
int lstat(const char* path, struct stat* buffer) { return __lxstat(1, path, buffer); }

/* glibc 2.36's random numbers, which libstdc++'s std::random_device (linked in along with its
 * string and exception classes, though the unit draws no numbers from it) refers to; here from
 * getrandom (glibc 2.25), as glibc's own. */
uint32_t arc4random(void) {
  uint32_t value = 0;
  unsigned char* bytes = (unsigned char*)&value;
  size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) got += (size_t)n;
  }
  return value;
}

/* glibc 2.32's hint that no thread was ever started, which libstdc++ reads to skip atomic
 * reference counting; "no" keeps every count atomic. */
char __libc_single_threaded = 0;

/* glibc 2.35's lookup of the loaded object that holds an address, which libgcc's unwinder calls
 * for every frame of a thrown exception: the same answer found by walking the program headers
 * of the loaded objects (dl_iterate_phdr, there since glibc 2.2.5). */
struct objectSearch {
  uintptr_t address;
  struct dl_find_object* result;
};

static int findObject(struct dl_phdr_info* info, size_t size, void* data) {
  struct objectSearch* search = data;
  uintptr_t low = UINTPTR_MAX, high = 0;
  const void* ehFrame = NULL;
  int inside = 0;
  (void)size;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      const uintptr_t end = start + segment->p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (search->address >= start && search->address < end) inside = 1;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      ehFrame = (const void*)start;
    }
  }
  if (!inside) return 0;
  memset(search->result, 0, sizeof *search->result);
  search->result->dlfo_map_start = (void*)low;
  search->result->dlfo_map_end = (void*)high;
  search->result->dlfo_eh_frame = (void*)ehFrame;
  return 1;
}

int _dl_find_object(void* address, struct dl_find_object* result) {
  struct objectSearch search = {(uintptr_t)address, result};
  return dl_iterate_phdr(findObject, &search) == 1 ? 0 : -1;
}
