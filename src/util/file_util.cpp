// File helpers, the in-memory file map, locale-independent number parsing and portability routines.
#include "util/file_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "base/alloc.h"
#include "base/log.h"
#include "base/platform.h"
#include "util/strings.h"

FILE* krc_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return krc_platform::openFile(path, mode);
}

int krc_stat(const char* path, struct stat* status) {
  if (path == nullptr || status == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return krc_platform::statPath(path, status);
}

int krc_unlink(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return krc_platform::removeFile(path);
}

double kr_strtod(const char* text, char** end) { return krc_platform::parseDoubleC(text, end); }

void FileCloser::operator()(FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

namespace {

using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens path, determines its length and reads the wanted bytes into storage (followed by a NUL).
// requested 0 means the whole file.
FileHandle readIntoMemory(const char* path, const char* mode, int64_t requested, std::vector<char>& storage,
                          int64_t& size) {
  const char* shownPath = path != nullptr ? path : NULL_TEXT_PLACEHOLDER;
  FileHandle file(krc_fopen(path, mode));
  if (!file) throwStreamPrint(nullptr, "Failed to open file %s for reading: %s\n", shownPath, std::strerror(errno));
  // On POSIX systems a directory can be opened for reading, so it is refused here with the text of
  // EISDIR.
  struct stat status;
  if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
    file.reset();
    throwStreamPrint(nullptr, "Failed to open file %s for reading: %s\n", shownPath, std::strerror(EISDIR));
  }
  int64_t fileLength = -1;
  if (fseeko(file.get(), 0, SEEK_END) == 0) fileLength = ftello(file.get());
  if (fileLength < 0 || fseeko(file.get(), 0, SEEK_SET) != 0 || requested < 0) {
    file.reset();
    throwStreamPrint(nullptr, "Failed to read file data: %s\n", shownPath);
  }
  // `size` may exceed the file: 16 requested from a 10-byte file reads 10 bytes and leaves the
  // last 6 zero. A smaller request reads only the leading part. The extra byte for the NUL is not
  // counted in `size`.
  size = requested == 0 ? fileLength : requested;
  const int64_t toRead = size < fileLength ? size : fileLength;
  try {
    storage.assign(size_t(size) + 1, '\0');
  } catch (const std::bad_alloc&) {
    file.reset();
    throwStreamPrint(nullptr, "Failed to read file data: %s\n", shownPath);
  } catch (const std::length_error&) {
    file.reset();
    throwStreamPrint(nullptr, "Failed to read file data: %s\n", shownPath);
  }
  // Reads one item of toRead bytes, so a short read counts as a failure. An empty file ends here
  // too, as fread returns 0 for an item size of zero.
  if (std::fread(storage.data(), size_t(toRead), 1, file.get()) != 1) {
    file.reset();
    storage.clear();
    size = 0;
    throwStreamPrint(nullptr, "Failed to read file data: %s\n", shownPath);
  }
  return file;
}

}  // namespace

// The map is emptied first and filled only after the read has succeeded, so a failure leaves size
// 0 and null data. `data` points into `storage`, so it is valid only while that buffer is neither
// resized nor released.
InMemoryReadMap* krc_mmap_open_read_inmemory(InMemoryReadMap* map, const char* path) {
  map->size = 0;
  map->data = nullptr;
  map->storage.clear();
  int64_t size = 0;
  std::vector<char> storage;
  readIntoMemory(path, "rb", 0, storage, size);  // the file closes here
  map->storage = std::move(storage);
  map->size = size;
  map->data = map->storage.data();
  return map;
}

void krc_mmap_close_read_inmemory(InMemoryReadMap* map) {
  if (map == nullptr) return;
  std::vector<char>().swap(map->storage);
  map->data = nullptr;
  map->size = 0;
}

InMemoryWriteMap* krc_mmap_open_write_inmemory(InMemoryWriteMap* map, const char* path, int64_t size) {
  map->size = 0;
  map->data = nullptr;
  map->file.reset();
  std::vector<char> storage;
  int64_t mapped = 0;
  // Mode rb+ needs an existing file and does not truncate it; the open handle moves into the map
  // for the write-back on close.
  FileHandle file = readIntoMemory(path, "rb+", size, storage, mapped);
  map->storage = std::move(storage);
  map->size = mapped;
  map->data = map->storage.data();
  map->file = std::move(file);
  return map;
}

void krc_mmap_close_write_inmemory(InMemoryWriteMap* map) {
  if (map == nullptr) return;
  bool failed = !map->file;
  if (map->file) {
    // An update stream needs repositioning between reading and writing, and the data goes back to
    // offset 0. All `size` bytes are written, so a map larger than the file extends it, while a
    // smaller one leaves the file's tail untouched.
    std::rewind(map->file.get());
    if (map->size > 0 && std::fwrite(map->data, size_t(map->size), 1, map->file.get()) != 1) failed = true;
    if (std::fflush(map->file.get()) != 0) failed = true;
  }
  // Everything is released before a failure is reported, so the map ends up empty either way. A
  // map without an open file counts as failed, so closing it a second time throws.
  map->file.reset();
  std::vector<char>().swap(map->storage);
  map->data = nullptr;
  map->size = 0;
  if (failed) throwStreamPrint(nullptr, "Failed to write back to file");
}

namespace krc_port {

int vasprintf(char** out, const char* format, va_list args) {
  *out = nullptr;
  va_list measure;
  // The measuring pass consumes its argument list, so it works on a copy and `args` stays usable
  // for the printing pass.
  va_copy(measure, args);
  const int length = nullSafeVsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;
  char* text = static_cast<char*>(krc_alloc_interface.malloc_string(size_t(length) + 1));
  if (text == nullptr) return -1;
  const int printed = nullSafeVsnprintf(text, size_t(length) + 1, format, args);
  *out = text;
  return printed;
}

int asprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = krc_port::vasprintf(out, format, args);
  va_end(args);
  return n;
}

char* mkdtemp(char* tmpl) {
  if (tmpl == nullptr) return nullptr;
  const size_t length = std::strlen(tmpl);
  // The length test has to come first, as tmpl + length - 6 would otherwise point before the
  // string.
  if (length < 6 || std::strcmp(tmpl + length - 6, "XXXXXX") != 0) return nullptr;
  std::mt19937 generator(krc_platform::randomSeed());
  std::uniform_int_distribution<int> digit(0, 9);
  // Any failure, not only an existing name, leads to another try, up to 256. The digits go into
  // `tmpl` itself, so after a null return here it holds the last name tried.
  for (int attempt = 0; attempt < 256; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) tmpl[i] = static_cast<char>('0' + digit(generator));
    if (krc_platform::makePrivateDirectory(tmpl) == 0) return tmpl;
  }
  return nullptr;
}

// Returns `buffer` on success and otherwise the caller's own `path`, with a warning unless it is
// null. The buffer must hold KRC_PATH_MAX bytes, terminating NUL included.
const char* realpath(const char* path, char* buffer) {
  if (path == nullptr) return path;
  // The C library's own buffer form needs PATH_MAX bytes; ask for an allocated result and
  // accept it only when it fits the caller's buffer.
  char* resolved = krc_platform::canonicalPath(path);
  // Saved at once, because later library calls may change errno before the warning prints it.
  int error = errno;
  if (resolved != nullptr && std::strlen(resolved) < size_t(KRC_PATH_MAX) && buffer != nullptr) {
    std::memcpy(buffer, resolved, std::strlen(resolved) + 1);
    std::free(resolved);
    return buffer;
  }
  if (resolved != nullptr) error = ENAMETOOLONG;
  std::free(resolved);
  krc_assert_warning(kEmptyFileInfo, "System.realpath failed on %s with errno: %d", path, error);
  return path;
}

}  // namespace krc_port
