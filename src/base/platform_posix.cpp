// The system calls of the unit on Linux.
#ifndef _WIN32
#include <locale.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/platform.h"

namespace krc_platform {

// Apart from the seed and the number parser, which add a fallback of their own, the functions here
// forward to a single C library call, so its result and errno reach the caller unchanged.
FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

int statPath(const char* path, struct stat* status) { return ::stat(path, status); }

int removeFile(const char* path) { return ::unlink(path); }

int makePrivateDirectory(const char* path) { return ::mkdir(path, 0700); }

char* canonicalPath(const char* path) { return ::realpath(path, nullptr); }

std::uint32_t randomSeed() {
  std::uint32_t seed = 0;
  // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random pool is not
  // ready. The fallback mixes in the process id, so processes reading the same clock tick still
  // differ.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<std::uint32_t>(getpid());
}

void lockStandardOutput() { flockfile(stdout); }
void unlockStandardOutput() { funlockfile(stdout); }

double parseDoubleC(const char* text, char** end) {
  // Created on the first call and kept for the process. Under a decimal-comma locale plain strtod
  // would read "1.5" as 1.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return std::strtod(text, end);
  return strtod_l(text, end, cLocale);
}

}  // namespace krc_platform
#endif
