// Resource URIs ("vexil://", "file://", plain paths), the FMU resource location ("file:") and the
// integer power used by model code.
#pragma once

#include <cstdint>

#include "base/thread_data.h"
#include "util/strings.h"

// Turns the importer's resource location into a directory path: a pointer into uri, or (when the
// location holds percent escapes such as "%20") a decoded copy from the memory pool. Null when
// the location cannot be resolved: null, not "file:", an empty path or an invalid escape. The
// caller copies the result.
// On Windows the location is read as Windows importers write it (parseResourceLocation).
const char* Korrin_parseFmuResourcePath(const char* uri);

// The resource location read for one platform's paths. Posix: as above. Windows: escapes are
// decoded first; a drive path comes without the slashes before it ("file:///C:/x", "file:/C:/x",
// "file://C:/x", "file:///C%3A/x" and "file://localhost/C:/x" give "C:/x"; backslashes stay, the
// system takes both); a host ("file://server/share/x") or four or more slashes give the network
// path "//server/share/x"; anything else as above.
enum class PathStyle { Posix, Windows };
const char* parseResourceLocation(const char* uri, PathStyle style);

// Records the model's resource table (a boxed array of (package name, directory) pairs sorted by
// name) in the thread data; null threadData means the bound one.
void Korrin_updateUriMapping(ThreadData* threadData, void* resources);

// Resolves a resource URI to a file name (a boxed string; the given handle when it already holds
// the result). Errors go through krc_assert, warnings through krc_assert_warning.
krc_string Korrin_uriToFilename_impl(ThreadData* threadData, krc_string uri, const char* resourcesDir);
// Resolves a plain path; buffer is scratch space of KRC_PATH_MAX bytes.
krc_string uriToFilenameRegularPaths(krc_string given, const char* path, char* buffer, const char* uri,
                                     const char* resourcesDir);
// Korrin_uriToFilename_impl with the resources directory of the thread's model data.
krc_string Korrin_fmuLoadResource(ThreadData* threadData, krc_string uri);
// The same for a plain text URI; returns the characters of the result.
const char* Korrin_uriToFilename_utf8(ThreadData* threadData, const char* uri);

// Byte-wise comparison of key with the name of a (name, directory) pair (pairElement points at
// the pair's first handle).
int findString(const char* key, const void* pairElement);
// Not supported in this runtime: raises an error.
[[noreturn]] void uriToFilename();

double real_int_pow(ThreadData* threadData, double x, int64_t n);
