// Resource URIs and the FMU resource location.
#include "util/resource_uri.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "base/log.h"
#include "base/runtime_data.h"
#include "util/file_util.h"

namespace {

// Only the missing resource table error carries this info; the other errors raised here pass
// kEmptyFileInfo.
constexpr FILE_INFO kUtilityInfo{"util/utility", 0, 0, 0, 0, 0};

// Raises an error through the assertion hook; never returns.
[[noreturn]] void raise(ThreadData* threadData, FILE_INFO info, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void raise(ThreadData* threadData, FILE_INFO info, const char* format, ...) {
  // Room for a long URI plus the sentence around it; nullSafeVsnprintf cuts anything longer and
  // still terminates the text.
  char message[2 * KRC_PATH_MAX + 256];
  va_list args;
  va_start(args, format);
  nullSafeVsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The finished text goes in as an argument, not as the format, so a "%20" in a quoted URI is not
  // taken for a directive.
  krc_assert(threadData, info, "%s", message);
  throwStreamPrint(threadData, "%s", message);  // the hook always unwinds; never go on if it did not
}

const char* const kNotInResources =
    "Returning path (%s) not in the resources directory. The FMU might not work as expected if you send it to a "
    "different system";

bool pathExists(const char* path) {
  struct stat status;
  return krc_stat(path, &status) == 0;
}

bool isDirectory(const char* path) {
  struct stat status;
  return krc_stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// "C:/x" and "C:\x" match, "C:" and "C:x" do not. The && chain stops at the first mismatch, so a
// shorter text is not read past its terminator.
bool isDrivePath(const char* path) {
  const char c = path[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// A handle the caller already has is passed back; a new boxed string is made only when there is
// none.
krc_string unchanged(krc_string given, const char* path) { return given != nullptr ? given : mrv_mk_scon(path); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when a relative path climbs out of its start directory ("a/../../b").
bool leavesStart(const char* path) {
  // Depth below the start after each segment: "a/../../b" goes 1, 0, -1 and is refused, "a/../b"
  // goes 1, 0, 1 and passes. Empty segments and "." leave it alone. Only the text is examined, not
  // the file system.
  int depth = 0;
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    const size_t n = size_t(p - start);
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      if (--depth < 0) return true;
    } else if (n > 0 && !(n == 1 && start[0] == '.')) {
      ++depth;
    }
  }
  return false;
}

// The directory of package name in the sorted (name, directory) table, by bisection; null if absent.
krc_string lookupPackage(const void* table, const char* name) {
  const size_t pairs = mrv_array_length(table) / 2;
  // The candidates are the half-open range [lo, hi), empty when both meet. With names out of
  // strcmp order the search could miss entries that are present.
  size_t lo = 0, hi = pairs;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // Element 0 lies 5 bytes after the array handle. A pair is two 8-byte handles, so pair 1
    // starts at handle + 21, which is element 2.
    const char* slot = static_cast<const char*>(table) + 5 + 16 * mid;
    const int c = findString(name, slot);
    if (c == 0) return mrv_array_get(table, 2 * mid + 1);
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace

namespace {

// The bytes of text with its percent escapes ("%20" for a blank) decoded, in memory from the
// pool; null for an invalid escape, an escaped NUL or an empty result.
char* decodeEscapes(const char* text) {
  const size_t length = std::strlen(text);
  // An escape turns three characters into one, so the decoded text is never longer than the input.
  char* decoded = static_cast<char*>(krc_alloc_interface.malloc_atomic(length + 1));
  if (decoded == nullptr) return nullptr;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '%') {
      decoded[out++] = text[i];
      continue;
    }
    // Both digits must lie before the end, so a trailing "%2" fails here. For "%20" the digits
    // give 2 * 16 + 0 = 32, the blank.
    const int high = i + 2 < length ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return nullptr;
    decoded[out++] = static_cast<char>(high * 16 + low);
    i += 2;
  }
  decoded[out] = '\0';
  return out > 0 ? decoded : nullptr;
}

// Unlike isDrivePath this also accepts a bare "C:", so a location that names just the drive is
// recognised.
bool startsWithDrive(const char* p) {
  const char c = p[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && p[1] == ':' &&
         (p[2] == '\0' || p[2] == '/' || p[2] == '\\');
}

const char* parseWindowsLocation(const char* rest) {
  // Decoding comes first so that "C%3A" already shows its colon when the drive test runs.
  const char* text = std::strchr(rest, '%') != nullptr ? decodeEscapes(rest) : rest;
  if (text == nullptr) return nullptr;
  size_t slashes = 0;
  while (text[slashes] == '/') ++slashes;
  const char* path = text + slashes;
  if (*path == '\0') return nullptr;
  // Tested before the slash count is used, otherwise "//C:/x" would be read as a host called "C:".
  if (startsWithDrive(path)) return path;
  if (slashes == 2 && std::strncmp(path, "localhost/", 10) == 0) {
    // Skipping 9 characters stops on the slash: "localhost/data" gives "/data", while
    // "localhost/C:/x" steps over the slash too and gives "C:/x".
    path += 9;  // the local host named: the path after it
    return startsWithDrive(path + 1) ? path + 1 : path;
  }
  if (slashes == 2 || slashes >= 4) {
    // A network path: "//server/share/...".
    const size_t length = std::strlen(path);
    // Two slashes and the terminator come on top of the text: "server/share" has 12 characters and
    // takes 15 bytes.
    char* unc = static_cast<char*>(krc_alloc_interface.malloc_atomic(length + 3));
    if (unc == nullptr) return nullptr;
    unc[0] = unc[1] = '/';
    std::memcpy(unc + 2, path, length + 1);
    return unc;
  }
  // One or three slashes mean a local path. Stepping back keeps exactly one of them, so "///data"
  // gives "/data"; with no slash the text stays relative.
  return slashes > 0 ? path - 1 : path;
}

}  // namespace

const char* parseResourceLocation(const char* uri, PathStyle style) {
  // The prefix is compared with case, so "FILE:" gives null here.
  if (uri == nullptr || std::strncmp(uri, "file:", 5) != 0) return nullptr;
  const char* rest = uri + 5;
  if (style == PathStyle::Windows) return parseWindowsLocation(rest);
  if (*rest == '/')
    while (rest[0] == '/' && rest[1] == '/') ++rest;
  if (std::strchr(rest, ':') != nullptr)
    while (*rest == '/') ++rest;
  if (*rest == '\0') return nullptr;  // no directory at all: nothing to read from
  if (std::strchr(rest, '%') == nullptr) return rest;
  return decodeEscapes(rest);
}

const char* Korrin_parseFmuResourcePath(const char* uri) {
#ifdef _WIN32
  return parseResourceLocation(uri, PathStyle::Windows);
#else
  return parseResourceLocation(uri, PathStyle::Posix);
#endif
}

void Korrin_updateUriMapping(ThreadData* threadData, void* resources) {
  if (threadData == nullptr) threadData = boundThreadData();
  // The pointer itself is stored, so the table has to stay alive as long as URIs are resolved
  // through it. Without any thread data the call does nothing.
  if (threadData != nullptr) threadData->resourceMapping = resources;
}

int findString(const char* key, const void* pairElement) {
  // Takes back the + 5 that lookupPackage added, giving a handle whose element 0 is the name of
  // this pair.
  const krc_string name = mrv_array_get(static_cast<const char*>(pairElement) - 5, 0);
  return std::strcmp(key, mrv_string_data(name));
}

krc_string uriToFilenameRegularPaths(krc_string given, const char* path, char* buffer, const char* uri,
                                     const char* resourcesDir) {
  struct stat status;
  const bool exists = krc_stat(path, &status) == 0;
  const size_t pathLength = std::strlen(path);

  // A copy below the resources directory is preferred. The recursive call passes no resourcesDir,
  // so this step runs at most once per path.
  if (resourcesDir != nullptr) {
    const size_t dirLength = std::strlen(resourcesDir);
    if (dirLength + pathLength + 2 < size_t(KRC_PATH_MAX)) {
      std::string relative(resourcesDir);
      relative += '/';
      // A colon cannot be part of a directory name on Windows, so "C:\lib\a.txt" is looked up as
      // "C/lib/a.txt" below the resources directory.
      if (isDrivePath(path)) {
        for (const char* p = path; *p != '\0'; ++p) {
          if (*p == ':') continue;
          relative += *p == '\\' ? '/' : *p;
        }
      } else {
        relative += path;
      }
      // When the original is missing the relocated path is used even if it does not exist either.
      // The given handle is dropped because it holds a different text.
      if (!exists || pathExists(relative.c_str()))
        return uriToFilenameRegularPaths(nullptr, relative.c_str(), buffer, uri, nullptr);
      krc_assert_warning(kEmptyFileInfo, kNotInResources, path);  // the path exists: canonicalise it
    } else {
      krc_assert_warning(kEmptyFileInfo, "Path longer than PATH_MAX: %s/%s", resourcesDir, path);
    }
  }

  if (!exists) {
    // A missing absolute path is no error: it comes back as it was, and the caller finds out when
    // opening it.
    if (path[0] == '/' || isDrivePath(path)) return unchanged(given, path);
    char cwdBuffer[KRC_PATH_MAX];
    const char* cwd = krc_port::realpath("./", cwdBuffer);
    if (cwd != cwdBuffer) {
      krc_assert_warning(kEmptyFileInfo, "realpath failed to resolve ./");
      return unchanged(given, path);
    }
    const size_t cwdLength = std::strlen(cwd);
    if (cwdLength + pathLength + 1 < size_t(KRC_PATH_MAX)) {
      std::string absolute(cwd);
      // In the root directory cwd already ends in a slash; adding another would give "//x".
      if (absolute.empty() || absolute.back() != '/') absolute += '/';
      absolute += path;
      return mrv_mk_scon(absolute.c_str());
    }
    krc_assert_warning(kEmptyFileInfo, "Path longer than PATH_MAX: %s/%s, returning %s", cwd, path, path);
    return unchanged(given, path);
  }

  // Success is recognised by the returned pointer being buffer itself; anything else keeps the
  // path as given.
  const char* canonical = krc_port::realpath(path, buffer);
  if (canonical != buffer) {
    krc_assert_warning(kEmptyFileInfo, "realpath failed for existing path %s: %s", path, std::strerror(errno));
    return unchanged(given, path);
  }
  size_t length = std::strlen(buffer);
  const size_t uriLength = uri != nullptr ? std::strlen(uri) : 0;
  // The canonical path has lost a trailing slash. It is put back for a directory whose URI ended
  // in one, so callers can append a file name directly.
  if (S_ISDIR(status.st_mode) && (length == 0 || buffer[length - 1] != '/') && uriLength > 0 &&
      uri[uriLength - 1] == '/') {
    if (length + 2 > size_t(KRC_PATH_MAX)) {
      krc_assert_warning(kEmptyFileInfo, "Path longer than PATH_MAX: %s/, returning %s", buffer, buffer);
      return unchanged(given, path);
    }
    buffer[length++] = '/';
    buffer[length] = '\0';
  }
  if (given != nullptr && std::strcmp(mrv_string_data(given), buffer) == 0) return given;
  return mrv_mk_scon(buffer);
}

krc_string Korrin_uriToFilename_impl(ThreadData* threadData, krc_string uri, const char* resourcesDir) {
  if (threadData == nullptr) threadData = boundThreadData();
  const char* u = mrv_string_data(uri);
  char buffer[KRC_PATH_MAX];

  if (strncasecmp(u, "vexil://", 8) == 0) {
    const char* className = u + 8;
    const size_t classLength = std::strcspn(className, "./");
    if (classLength == 0) raise(threadData, kEmptyFileInfo, "Malformed URI (couldn't get a class name): %s", u);
    const void* table = threadData != nullptr ? threadData->resourceMapping : nullptr;
    if (table == nullptr) raise(threadData, kUtilityInfo, "0!=nameDirArray");

    const std::string name(className, classLength);
    const krc_string packageDir = lookupPackage(table, name.c_str());
    if (packageDir == nullptr || mrv_string_length(packageDir) == 0)
      raise(threadData, kEmptyFileInfo, "Failed to lookup URI (is the package loaded?) %s", u);
    std::string directory = mrv_string_data(packageDir);

    if (resourcesDir != nullptr) {
      if (directory.size() + std::strlen(resourcesDir) + 2 < size_t(KRC_PATH_MAX)) {
        // The package as a copy below the resources directory, laid out as plain paths are.
        const std::string candidate = std::string(resourcesDir) + "/" + directory;
        // Same preference as for plain paths: the copy wins if it exists or if the original does
        // not.
        if (!pathExists(directory.c_str()) || pathExists(candidate.c_str()))
          directory = candidate;
        else
          krc_assert_warning(kEmptyFileInfo, kNotInResources, directory.c_str());
      } else {
        krc_assert_warning(kEmptyFileInfo, "Path longer than PATH_MAX: %s/%s, ignoring the resourcesDir",
                           directory.c_str(), resourcesDir);
      }
    }

    const char* p = className + classLength;
    // Follows the nested names as long as they are directories. For "Lib.Sub.Cls/a.txt" with a
    // directory "Sub" but none called "Cls", the walk stops in "Sub" and the file is looked up
    // there.
    while (*p == '.') {
      ++p;
      const size_t n = std::strcspn(p, "./");
      // A single trailing dot, as in "Lib." or "Lib./x", ends the walk quietly; only a second dot
      // is an error.
      if (n == 0) {
        if (*p == '.') raise(threadData, kEmptyFileInfo, "Malformed URI (double dot in class name): %s", u);
        break;
      }
      if (directory.size() + 1 + n > size_t(KRC_PATH_MAX - 1))
        raise(threadData, kEmptyFileInfo, "Failed to resolve URI; path longer than PATH_MAX(%d): %s", KRC_PATH_MAX, u);
      const std::string next = directory + "/" + std::string(p, n);
      if (!isDirectory(next.c_str())) break;
      directory = next;
      p += n;
    }

    const char* slash = std::strchr(p, '/');
    if (slash != nullptr && slash[1] != '\0') {
      // A file of the package: it must stay inside the package directory.
      if (leavesStart(slash + 1))
        raise(threadData, kEmptyFileInfo, "Failed to resolve URI; path leaves the package directory: %s", u);
      // A file path that does not fit gives the empty string here rather than an error.
      if (directory.size() + std::strlen(slash) > size_t(KRC_PATH_MAX - 1)) return mrv_emptystring;
      // The relocation has been settled above, so resourcesDir is passed as null from here on.
      const krc_string full = mrv_mk_scon((directory + slash).c_str());
      return uriToFilenameRegularPaths(full, mrv_string_data(full), buffer, u, nullptr);
    }
    // Without relocation or descent the handle from the table is reused instead of boxing the same
    // text again.
    const krc_string dirHandle =
        directory == mrv_string_data(packageDir) ? packageDir : mrv_mk_scon(directory.c_str());
    return uriToFilenameRegularPaths(dirHandle, mrv_string_data(dirHandle), buffer, u, nullptr);
  }
  if (strncasecmp(u, "file://", 7) == 0) return uriToFilenameRegularPaths(nullptr, u + 7, buffer, u, resourcesDir);
  if (std::strstr(u, "://") != nullptr) raise(threadData, kEmptyFileInfo, "Unknown URI schema: %s", u);
  return uriToFilenameRegularPaths(uri, u, buffer, u, resourcesDir);
}

krc_string Korrin_fmuLoadResource(ThreadData* threadData, krc_string uri) {
  if (threadData == nullptr) threadData = boundThreadData();
  const char* resourcesDir = nullptr;
  // Each link may still be null; resolution then goes on without a resources directory.
  if (threadData != nullptr && threadData->runtimeData != nullptr && threadData->runtimeData->modelData != nullptr)
    resourcesDir = threadData->runtimeData->modelData->resourcesDir;
  return Korrin_uriToFilename_impl(threadData, uri, resourcesDir);
}

const char* Korrin_uriToFilename_utf8(ThreadData* threadData, const char* uri) {
  // The returned characters belong to the boxed result and must not be freed by the caller.
  return mrv_string_data(Korrin_fmuLoadResource(threadData, mrv_mk_scon(uri != nullptr ? uri : "")));
}

void uriToFilename() {
  throwStreamPrint(nullptr, "uriToFilename is not available in this runtime; resolve URIs with Korrin_uriToFilename_impl");
}

double real_int_pow(ThreadData* threadData, double x, int64_t n) {
  // Comes before the zero base test, so 0^0 is 1 and not an error.
  if (n == 0) return 1.0;
  const bool negative = n < 0;
  if (negative && x == 0.0) {
    krc_assert(threadData, kEmptyFileInfo, "Model error. 0^(%lld) is not defined", static_cast<long long>(n));
    throwStreamPrint(threadData, "Model error. 0^(%lld) is not defined", static_cast<long long>(n));
  }
  // The magnitude is formed in unsigned arithmetic because negating the smallest int64_t would
  // overflow.
  uint64_t e = negative ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  double result = 1.0;
  double base = x;
  // Squares base once per bit of e and multiplies where the bit is set. For 3^5, e is 101 in
  // binary: result becomes 3, base runs through 9 and 81, and 3 * 81 = 243.
  while (e != 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  // A negative exponent takes the reciprocal at the end: 2^-3 computes 8 and returns 0.125.
  return negative ? 1.0 / result : result;
}
