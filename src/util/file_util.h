// File access by UTF-8 path names, the in-memory file map, number parsing and a few portability
// routines with fixed behaviour on every platform.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Paths of the resource and file helpers are limited to this many bytes, terminator included.
inline constexpr int KRC_PATH_MAX = 260;

// UTF-8 paths are the platform's own on this system, so these open, query and delete directly.
FILE* krc_fopen(const char* path, const char* mode);  // null on failure
int krc_stat(const char* path, struct stat* status);
int krc_unlink(const char* path);

// strtod with the decimal point ".", whatever the process locale.
double kr_strtod(const char* text, char** end);

// Whole-file read into memory. data holds size bytes followed by a NUL, so it can be scanned as
// text; a NUL inside the file ends such a scan early but never lets it run past the data.
struct InMemoryReadMap {
  int64_t size = 0;
  char* data = nullptr;
  std::vector<char> storage;  // owns data
};

struct FileCloser {
  void operator()(FILE* file) const;
};

struct InMemoryWriteMap {
  int64_t size = 0;
  std::unique_ptr<FILE, FileCloser> file;
  char* data = nullptr;
  std::vector<char> storage;  // owns data
};

// Reads the whole file at path. Errors unwind through throwStreamPrint: "Failed to open file %s for
// reading: %s\n" (also for a directory) and "Failed to read file data: %s\n" (an empty file too).
InMemoryReadMap* krc_mmap_open_read_inmemory(InMemoryReadMap* map, const char* path);
void krc_mmap_close_read_inmemory(InMemoryReadMap* map);
// Reads size bytes of the file (zero-padded when the file is shorter) and keeps it open for
// writing them back.
InMemoryWriteMap* krc_mmap_open_write_inmemory(InMemoryWriteMap* map, const char* path, int64_t size);
// Writes the data back from the start of the file, releases it and closes the file.
void krc_mmap_close_write_inmemory(InMemoryWriteMap* map);

// Fixed-behaviour counterparts of platform routines (kept out of the global namespace, where the C
// library has its own).
namespace krc_port {
// Formats into a text from the system allocator (release with krc_alloc_interface.free_string);
// on failure *out is null and the result -1.
int asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vasprintf(char** out, const char* format, va_list args);
// The template must end in six "X"; up to 256 attempts replace them with random digits and create
// the directory. Returns the template (changed in place) or null.
char* mkdtemp(char* tmpl);
// Canonical absolute path of path into buffer (KRC_PATH_MAX bytes); returns buffer, or warns
// "System.realpath failed on %s with errno: %d" and returns path itself.
const char* realpath(const char* path, char* buffer);
}  // namespace krc_port
