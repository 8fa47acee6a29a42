// The few operating-system calls of the unit, with one meaning on every platform: files by UTF-8
// path name, the canonical absolute form of a path, a random seed and C-locale number parsing.
// platform_posix.cpp implements them for Linux, platform_windows.cpp for Windows (wide-character
// file functions, so that names beyond ASCII work).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

namespace krc_platform {

FILE* openFile(const char* path, const char* mode);  // null on failure, errno set
int statPath(const char* path, struct stat* status);  // 0, or -1 with errno set
int removeFile(const char* path);
int makePrivateDirectory(const char* path);  // readable by the owner only where the system has modes
// The canonical absolute path of an existing path in newly allocated memory (release with free),
// or null with errno set.
char* canonicalPath(const char* path);
// A seed from the system's random source (or, where it fails, from the clock).
std::uint32_t randomSeed();
// Holds standard output's own lock (against other writers of the process) until unlocked.
void lockStandardOutput();
void unlockStandardOutput();
// strtod with the decimal point ".", whatever the process locale.
double parseDoubleC(const char* text, char** end);

}  // namespace krc_platform
