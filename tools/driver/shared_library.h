// Opening a shared library and finding its functions by name: dlopen on Linux, LoadLibraryW on
// Windows (the path is UTF-8 on both).
#pragma once

#include <string>

namespace zarnivo::sim {

// The library's handle, or null with the system's reason in `error`.
void* openSharedLibrary(const std::string& path, std::string& error);
void* findSymbol(void* library, const char* name);  // null when the library has no such symbol
void closeSharedLibrary(void* library);

}  // namespace zarnivo::sim
