// The system calls of the unit on Windows: UTF-8 path names become the wide-character names of
// the system's own file functions.
#ifdef _WIN32
#define _CRT_RAND_S
#include <direct.h>
#include <io.h>
#include <locale.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/platform.h"

namespace krc_platform {
namespace {

// The UTF-16 form of a UTF-8 text; false (errno EINVAL) when it is not valid UTF-8.
bool widen(const char* text, std::wstring& wide) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  wide.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return true;
}

}  // namespace

FILE* openFile(const char* path, const char* mode) {
  std::wstring widePath, wideMode;
  if (!widen(path, widePath) || !widen(mode, wideMode)) return nullptr;
  return _wfopen(widePath.c_str(), wideMode.c_str());
}

int statPath(const char* path, struct stat* status) {
  std::wstring wide;
  if (!widen(path, wide)) return -1;
  // The system's stat refuses a directory name with a trailing separator (except a drive's root).
  while (wide.size() > 1 && (wide.back() == L'/' || wide.back() == L'\\') && wide[wide.size() - 2] != L':')
    wide.pop_back();
  struct _stat64 full;
  if (_wstat64(wide.c_str(), &full) != 0) return -1;
  std::memset(status, 0, sizeof *status);
  status->st_mode = full.st_mode;
  status->st_size = static_cast<decltype(status->st_size)>(full.st_size);
  status->st_mtime = static_cast<decltype(status->st_mtime)>(full.st_mtime);
  status->st_nlink = full.st_nlink;
  return 0;
}

int removeFile(const char* path) {
  std::wstring wide;
  if (!widen(path, wide)) return -1;
  return _wunlink(wide.c_str());
}

int makePrivateDirectory(const char* path) {
  std::wstring wide;
  if (!widen(path, wide)) return -1;
  return _wmkdir(wide.c_str());
}

char* canonicalPath(const char* path) {
  std::wstring wide;
  if (!widen(path, wide)) return nullptr;
  struct _stat64 status;
  if (_wstat64(wide.c_str(), &status) != 0 &&
      !(wide.size() > 1 && (wide.back() == L'/' || wide.back() == L'\\')))
    return nullptr;  // errno set: only existing paths have a canonical form
  wchar_t* full = _wfullpath(nullptr, wide.c_str(), 0);
  if (full == nullptr) return nullptr;
  // Forward slashes, as everywhere else in the unit.
  for (wchar_t* c = full; *c != L'\0'; ++c)
    if (*c == L'\\') *c = L'/';
  const int n = WideCharToMultiByte(CP_UTF8, 0, full, -1, nullptr, 0, nullptr, nullptr);
  char* result = n > 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(n))) : nullptr;
  if (result != nullptr) WideCharToMultiByte(CP_UTF8, 0, full, -1, result, n, nullptr, nullptr);
  std::free(full);
  if (result == nullptr) errno = ENOMEM;
  return result;
}

std::uint32_t randomSeed() {
  unsigned int seed = 0;
  if (rand_s(&seed) == 0) return seed;
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<std::uint32_t>(GetCurrentProcessId());
}

void lockStandardOutput() { _lock_file(stdout); }
void unlockStandardOutput() { _unlock_file(stdout); }

double parseDoubleC(const char* text, char** end) {
  static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
  if (cLocale == nullptr) return std::strtod(text, end);
  return _strtod_l(text, end, cLocale);
}

}  // namespace krc_platform
#endif
