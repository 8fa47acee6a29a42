// Resource URIs ("vexil://", "file://") and the FMU resource location ("file:").
#pragma once

#include "runtime/thread_data.h"

// Turns the importer's resource location into a directory path; returns a pool-allocated text,
// or null when the location cannot be resolved (a null location counts as unresolvable).
const char* Korrin_parseFmuResourcePath(const char* uri);
void Korrin_updateUriMapping(ThreadData* threadData, void* resources);
const char* Korrin_uriToFilename_utf8(ThreadData* threadData, const char* uri);
